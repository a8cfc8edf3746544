#include "collector/pattern_replace.h"

#include <gtest/gtest.h>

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

TEST(ReplaceByRegex, BadPatternOrRunawaySearchGivesEmptyText) {
  EXPECT_EQ(replace_by_regex("abc", "(a", ""), "");
  EXPECT_EQ(replace_by_regex("abc", "[", ""), "");
  // Nested quantifiers over a long subject exceed the engine's complexity limit.
  const std::string subject = std::string(5000, 'a') + "b";
  EXPECT_EQ(replace_by_regex(subject, "(a*)*c", ""), "");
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
