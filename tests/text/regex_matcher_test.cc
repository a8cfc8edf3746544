/*
 * Exercises RegexMatcher, which searches a GBK subject, keeps its matches for queries by 1-based
 * index and rebuilds the subject with replacements, together with first_regex_match for a single
 * first hit. The tests fix its defaults: case is ignored, full-width and Greek letters included,
 * the search is global and multiline, and a dot stops only at line feeds. Double-byte characters
 * count as single characters while \s, \d and \w stay ASCII. A failed or abandoned search leaves
 * every query empty, and positions are byte offsets into the GBK text.
 */
#include "collector/text/regex_matcher.h"

#include <gtest/gtest.h>

#include "platform/gbk.h"

namespace quill::collector {
namespace {

using platform::gbk;

// The pattern runs from a line feed through blank lines to the last carriage return before text,
// so removing each match leaves one CRLF; the CRLF after b has no blank run behind it and is no
// match, hence a count of two.
TEST(RegexMatcher, BlankLineRunsCollapseToOneLineBreak) {
  RegexMatcher m;
  ASSERT_TRUE(m.search_regex("\\n\\s*\\r", "a\r\n\r\n\r\nb\r\nc\r\n \t\r\nd"));
  EXPECT_EQ(m.get_match_count(), 2);
  EXPECT_EQ(m.replace_matches(), "a\r\nb\r\nc\r\nd");
}

// case_sensitive defaults to false; then full-width Latin and Greek letters match their capitals,
// and ASCII ranges in a class fold too.
TEST(RegexMatcher, DefaultsIgnoreCaseAcrossScripts) {
  struct Case {
    std::string pattern, subject;
    bool case_sensitive;
    int count;
  } cases[] = {
      {"abc", "xABCx", false, 1},           {"abc", "xABCx", true, 0},
      {gbk("ａｂ"), gbk("ＡＢ"), false, 1},  // full-width letters fold too
      {gbk("α"), gbk("Α"), false, 1},       {gbk("α"), gbk("Α"), true, 0},
      {"[a-c]+", "ABC", false, 1},
  };
  for (const auto& c : cases) {
    RegexMatcher m;
    ASSERT_TRUE(m.search_regex(c.pattern, c.subject, c.case_sensitive)) << c.pattern;
    EXPECT_EQ(m.get_match_count(), c.count) << c.pattern << " in " << c.subject;
  }
}

// Each case gives the text of the first match: two GBK characters fill .{2}, a bracket class may
// hold GBK characters, and full-width blanks and digits are passed over by \s and \d.
TEST(RegexMatcher, ChineseCharactersAreSingleCharactersAndClassesStayAscii) {
  struct Case {
    std::string pattern, subject, first;
  } cases[] = {
      {"^.{2}$", gbk("中文"), gbk("中文")},
      {"[" + gbk("年月") + "]\\d", gbk("2023年5月6日"), gbk("年5")},
      {"\\s+", gbk("甲　乙") + " \t", " \t"},  // the full-width blank is no \s
      {"\\d+", gbk("１２") + "34", "34"},      // nor are full-width digits \d
      {"\\w+", gbk("中文") + "ab_9", "ab_9"},
  };
  for (const auto& c : cases) {
    RegexMatcher m;
    ASSERT_TRUE(m.search_regex(c.pattern, c.subject)) << c.pattern;
    EXPECT_EQ(m.get_match_text(1), c.first) << c.pattern;
  }
}

// A dot takes a carriage return but not a line feed, so in this subject only a\rb and a.b match.
TEST(RegexMatcher, DotStopsOnlyAtLineFeed) {
  RegexMatcher m;
  ASSERT_TRUE(m.search_regex("a.b", "a\nb a\rb a.b [a]"));
  EXPECT_EQ(m.get_match_count(), 2);
  EXPECT_EQ(m.get_match_text(1), "a\rb");
  ASSERT_TRUE(m.search_regex("[.]", "x.y"));  // a dot in brackets is a dot
  EXPECT_EQ(m.get_match_count(), 1);
  ASSERT_TRUE(m.search_regex("\\.", "xy"));
  EXPECT_EQ(m.get_match_count(), 0);
}

// The lazy group and the optional tail cannot cross a line feed, so the second link, whose > lies
// two lines down, is no match; the capture keeps its quotes and one group is counted.
TEST(RegexMatcher, HrefPatternDoesNotRunAcrossLineFeeds) {
  RegexMatcher m;
  ASSERT_TRUE(m.search_regex("href=(.*?)(?:\\s.*?)?>",
                             "<a href=\"/x.htm\" class=c>X</a>\n<a href=y.htm\nz\nw>"));
  ASSERT_EQ(m.get_match_count(), 1);
  EXPECT_EQ(m.get_submatch_text(1, 1), "\"/x.htm\"");
  EXPECT_EQ(m.get_submatch_count(), 1);
}

// The fourth argument turns multiline off, leaving ^ and $ at the subject's ends; the fifth turns
// global off, so one match is kept and only the first x is replaced.
TEST(RegexMatcher, MultilineAnchorsAndGlobal) {
  RegexMatcher m;
  ASSERT_TRUE(m.search_regex("^b$", "a\nb\nc"));
  EXPECT_EQ(m.get_match_count(), 1);
  ASSERT_TRUE(m.search_regex("^b$", "a\nb\nc", false, false));
  EXPECT_EQ(m.get_match_count(), 0);
  ASSERT_TRUE(m.search_regex("^a", "a\na", false, false));
  EXPECT_EQ(m.get_match_count(), 1);
  ASSERT_TRUE(m.search_regex("x", "xxx", false, true, false));
  EXPECT_EQ(m.get_match_count(), 1);
  EXPECT_EQ(m.replace_matches("y"), "yxx");
  ASSERT_TRUE(m.search_regex("x", "xxx"));
  EXPECT_EQ(m.replace_matches("y"), "yyy");
}

// An unbalanced group fails the search, yet the pattern text is stored and every query answers
// empty or zero.
TEST(RegexMatcher, InvalidPatternFailsWithEmptyResults) {
  RegexMatcher m;
  EXPECT_FALSE(m.search_regex("(abc", "abc"));
  EXPECT_EQ(m.get_match_count(), 0);
  EXPECT_EQ(m.get_submatch_count(), 0);
  EXPECT_EQ(m.get_match_text(1), "");
  EXPECT_EQ(m.replace_matches("x"), "");
  EXPECT_EQ(m.get_pattern(), "(abc");
}

// Calling empty_regex_method on a fresh matcher keeps it empty, and a requested position is set to
// -1 when there is no match.
TEST(RegexMatcher, QueriesBeforeAnySearchAreEmpty) {
  RegexMatcher m;
  m.empty_regex_method();
  EXPECT_EQ(m.get_pattern(), "");
  EXPECT_EQ(m.get_match_count(), 0);
  EXPECT_EQ(m.get_submatch_count(), 0);
  EXPECT_EQ(m.replace_matches(), "");
  int position = 7;
  EXPECT_EQ(m.get_match_text(1, &position), "");
  EXPECT_EQ(position, -1);
}

// With the sixth argument true, each marker in the pattern becomes a double quote before
// compiling, and get_pattern returns the changed pattern.
TEST(RegexMatcher, QuoteMarkerTurnsIntoDoubleQuotes) {
  const std::string quote = gbk("#引号");
  RegexMatcher m;
  ASSERT_TRUE(m.search_regex("src=" + quote + "(.*?)" + quote, "<img src=\"a.png\">", false, true,
                             true, true));
  EXPECT_EQ(m.get_pattern(), "src=\"(.*?)\"");
  EXPECT_EQ(m.get_submatch_text(1, 1), "a.png");
  ASSERT_TRUE(m.search_regex(quote, "a\"b"));  // without the switch the word stays a word
  EXPECT_EQ(m.get_match_count(), 0);
}

// Match and group indices start at one; a group that took no part, an index past the groups or
// matches, and index zero all give empty text with the position set to -1. A pattern whose only
// group is unmatched everywhere reports zero submatches.
TEST(RegexMatcher, SubmatchesCountFromOneAndIndicesOutsideGiveEmpty) {
  RegexMatcher m;
  ASSERT_TRUE(m.search_regex("(\\w)=(\\d)(x)?", "a=1 b=2x"));
  ASSERT_EQ(m.get_match_count(), 2);
  EXPECT_EQ(m.get_submatch_count(), 3);
  EXPECT_EQ(m.get_submatch_text(2, 1), "b");
  EXPECT_EQ(m.get_submatch_text(2, 2), "2");
  EXPECT_EQ(m.get_submatch_text(2, 3), "x");
  int position = 0;
  EXPECT_EQ(m.get_submatch_text(1, 3, &position), "");  // the group took no part
  EXPECT_EQ(position, -1);
  EXPECT_EQ(m.get_submatch_text(1, 4), "");
  EXPECT_EQ(m.get_submatch_text(3, 1), "");
  EXPECT_EQ(m.get_match_text(0), "");
  ASSERT_TRUE(m.search_regex("(z)", "abc"));
  EXPECT_EQ(m.get_submatch_count(), 0);
}

// Each GBK character takes two bytes, so with 0-based offsets the first a sits at byte 4, the next
// at 4 + 1 + 2 = 7, then 9.
TEST(RegexMatcher, PositionsAreByteOffsetsInTheGbkSubject) {
  RegexMatcher m;
  const std::string subject = gbk("中中") + "a" + gbk("中") + "aba";
  ASSERT_TRUE(m.search_regex("a", subject));
  ASSERT_EQ(m.get_match_count(), 3);
  int positions[3] = {};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.get_match_text(i + 1, &positions[i]), "a");
  EXPECT_EQ(positions[0], 4);
  EXPECT_EQ(positions[1], 7);
  EXPECT_EQ(positions[2], 9);

  // Group two of the single match of (a)b(a) is the last a, at byte 9.
  ASSERT_TRUE(m.search_regex("(a)b(a)", subject));
  int group_two = 0;
  EXPECT_EQ(m.get_submatch_text(1, 2, &group_two), "a");
  EXPECT_EQ(group_two, 9);
}

// $n in the replacement inserts group n; GBK pattern and replacement texts work byte for byte.
TEST(RegexMatcher, ReplacementReferencesGroups) {
  RegexMatcher m;
  ASSERT_TRUE(m.search_regex("(\\w+)@(\\w+)", "me@host, you@there"));
  EXPECT_EQ(m.replace_matches("$2:$1"), "host:me, there:you");
  ASSERT_TRUE(m.search_regex(gbk("电话"), gbk("电话：电话")));
  EXPECT_EQ(m.replace_matches(gbk("手机")), gbk("手机：手机"));
}

// The copy keeps the matches and subject of the search made before copying, and a later search on
// the original changes neither.
TEST(RegexMatcher, CopiesShareMatchesAndKeepTheirOwnSubject) {
  RegexMatcher original;
  ASSERT_TRUE(original.search_regex("b", "abcb"));
  RegexMatcher copy = original;
  ASSERT_TRUE(original.search_regex("z", "zz"));
  EXPECT_EQ(copy.get_match_count(), 2);
  EXPECT_EQ(copy.replace_matches("-"), "a-c-");
  EXPECT_EQ(original.replace_matches("-"), "--");
}

// Nested alternation over 30000 letters makes the engine give up: search_regex returns false, no
// match is kept, and first_regex_match returns empty.
TEST(RegexMatcher, AnEngineThatGivesUpMeansNoMatch) {
  RegexMatcher m;
  const std::string hostile(30000, 'a');
  EXPECT_FALSE(m.search_regex("(a|aa)*b", hostile));
  EXPECT_EQ(m.get_match_count(), 0);
  EXPECT_EQ(m.replace_matches("x"), "");
  EXPECT_EQ(first_regex_match(hostile, "(a|aa)*b"), "");
}

// first_regex_match returns the whole first match, ignores case unless its third argument is true,
// and returns empty for an invalid pattern or no match.
TEST(FirstRegexMatch, DatePatternAndCaseSwitch) {
  const std::string date =
      "20\\d{2}[\\-\\/" + gbk("年") + ",\\.]\\d{1,2}[\\-\\/" + gbk("月") + ",\\.]\\d{1,2}";
  EXPECT_EQ(first_regex_match(gbk("发布于2023年5月16日 2024-01-02"), date), gbk("2023年5月16"));
  EXPECT_EQ(first_regex_match("on 2021/12/3.", date), "2021/12/3");
  EXPECT_EQ(first_regex_match("no date here", date), "");
  EXPECT_EQ(first_regex_match("ABC", "b"), "B");
  EXPECT_EQ(first_regex_match("ABC", "b", true), "");
  EXPECT_EQ(first_regex_match("abc", "(b"), "");
  EXPECT_EQ(first_regex_match("a\nb", "^b"), "");  // anchors at the subject's ends only
}

}  // namespace
}  // namespace quill::collector
