#include "collector/pattern_replace.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <random>
#include <stdexcept>
#include <string>

#include "platform/gbk.h"

namespace quill::collector {
namespace {

using platform::gbk;

TEST(ReplaceByRegex, ReplacesEveryMatchOverBytes) {
  struct Case {
    std::string text, pattern, replacement, expected;
  } cases[] = {
      {"a<B>b<br/>c", "<br.*?>", "|", "a<B>b|c"},
      {"x<SCRIPT>1\r\n2</script>y", R"(<script.*?>.*?<\/script>)", "", "xy"},  // "." takes CR LF
      {"aAaA", "a", "b", "bbbb"},                                              // case ignored
      {gbk("甲乙"), "..", "#", "##"},  // a double-byte character is two bytes to the pattern
      {"no match", "zzz", "", "no match"},
      {"", "a", "b", ""},
      {"a1b22", "[0-9]+", "<$0>", "a<1>b<22>"},  // "all" format string
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace_by_regex(c.text, c.pattern, c.replacement), c.expected) << c.pattern;
  }
}

TEST(ReplaceByRegex, BadPatternGivesEmptyText) {
  EXPECT_EQ(replace_by_regex("abc", "(a", ""), "");
  EXPECT_EQ(replace_by_regex("abc", "[", ""), "");
}

// A search the engine gives up on (complexity or backtracking store exceeded) leaves the whole
// text as it came, also when some matches before the failing spot were already replaced.
TEST(ReplaceByRegex, RunawaySearchLeavesTheTextUnchanged) {
  const std::string nested = std::string(5000, 'a') + "b";  // nested quantifiers: complexity
  std::string dotted = "abc.com ";                          // a match, then a 74 KB dotted run
  for (int label = 0; label < 37000; ++label) dotted += label % 2 ? "2." : "1.";
  const std::string domain =
      R"([a-zA-Z0-9][-a-zA-Z0-9]{0,62}(\.[a-zA-Z0-9][-a-zA-Z0-9]{0,62})+\.?)";
  struct Case {
    const std::string& text;
    std::string pattern;
  } cases[] = {{nested, "(a*)*c"}, {dotted, domain}};
  for (const Case& c : cases) {
    // The engine itself gives up on this text; otherwise the case shows nothing.
    const boost::regex engine(c.pattern,
                              boost::regex::perl | boost::regex::icase | boost::regex::mod_s);
    EXPECT_THROW(boost::regex_replace(c.text, engine, "", boost::format_all), std::runtime_error)
        << c.pattern;
    const std::string result = replace_by_regex(c.text, c.pattern, "");
    EXPECT_TRUE(result == c.text) << c.pattern << ": " << result.size() << " of " << c.text.size()
                                  << " bytes";
  }
}

// The markup patterns are matched without the engine; on random markup-like text the result
// must be the engine's own.
TEST(ReplaceByRegex, DirectMatchingAgreesWithTheEngine) {
  const char* patterns[] = {"<!DOCTYPE.*?>", "<div.*?>",
                            "</p>",          "<br.*?>",
                            "<!--.*?-->",    R"(<script.*?>.*?<\/script>)",
                            "<.*?>",         R"(<ul.*?>.*?<\/ul>)",
                            "&\\w{3,10};"};
  const std::string alphabet = "<>/!-divbrpscriptSCRIPTulUL&;x\r\n\xB0 ";
  std::mt19937 rng(42);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int length = std::uniform_int_distribution<int>(0, 120)(rng);
    for (int i = 0; i < length; ++i) {
      text.push_back(alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)]);
    }
    if (round % 3 == 0) text += "<script a>x</SCRIPT><div>";
    for (const char* pattern : patterns) {
      const boost::regex engine(pattern,
                                boost::regex::perl | boost::regex::icase | boost::regex::mod_s);
      EXPECT_EQ(replace_by_regex(text, pattern, "#"),
                boost::regex_replace(text, engine, "#", boost::format_all))
          << pattern << " on " << text;
    }
  }
}

TEST(ReplaceByRegex, UnclosedElementLeavesTheTextAlone) {
  // Nothing matches, so nothing is replaced, however long the rest of the page is.
  const std::string page = "<script>" + std::string(200000, '>') + "tail";
  EXPECT_EQ(replace_by_regex(page, R"(<script.*?>.*?<\/script>)", ""), page);
}

TEST(FindFirstRegexMatch, FirstMatchOnCharacters) {
  const std::string date = gbk(R"(20\d{2}[\-\/年,\.]\d{1,2}[\-\/月,\.]\d{1,2})");
  EXPECT_EQ(find_first_regex_match(gbk("于2021年3月5日发布，2022-1-1"), date), gbk("2021年3月5"));
  EXPECT_EQ(find_first_regex_match("none here", date), "");
  EXPECT_EQ(find_first_regex_match("ABC", "abc"), "ABC");
  EXPECT_EQ(find_first_regex_match("ABC", "abc", true), "");
  EXPECT_EQ(find_first_regex_match("a\nb", "a.b"), "");  // "." stops at a line feed
  EXPECT_EQ(find_first_regex_match("abc", "(b"), "");
}

}  // namespace
}  // namespace quill::collector
