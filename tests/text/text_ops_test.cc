/*
 * Tests the GBK-aware text helpers: finding text forward and backward with 1-based positions and
 * -1 for none, taking parts, replacing, splitting, trimming, lowercasing, and making or reading
 * characters. Searches, replacing, splitting and trimming step through the text a character at a
 * time, so a match that would begin on a trail byte is skipped, while taking parts and measuring
 * count plain bytes. LocateCase and ReplaceCase rows hold the inputs and expected result of each
 * table case.
 */
#include "collector/text/text_ops.h"

#include <gtest/gtest.h>

#include "platform/gbk.h"

namespace quill::collector {
namespace {

using platform::gbk;

// "中文" in GBK is D6 D0 CE C4: the trail byte of the first character and the lead byte of
// the second make "\xD0\xCE", which never begins a character.
const std::string kChinese = "\xD6\xD0\xCE\xC4";

struct LocateCase {
  std::string text, sought;
  // A 1-based byte position; for locate_text_last it is the bound the match must end before.
  int start;
  bool ignore_case;
  int expected;
};

// An empty sought text gives 1 for any start inside the text and -1 in an empty text; starts below
// 1 act as 1 and starts past the end give -1. Stepping from 1 visits bytes 1, 3 and 5 of kChinese
// plus D0 CE, so only the appended pair at 5 matches.
TEST(LocateText, Table) {
  const LocateCase cases[] = {
      {"", "a", 1, false, -1},
      {"", "", 1, false, -1},
      {"abc", "", 1, false, 1},
      {"abc", "", 3, false, 1},
      {"abc", "", 4, false, -1},
      {"abcabc", "bc", 1, false, 2},
      {"abcabc", "bc", 3, false, 5},
      {"abcabc", "bc", 0, false, 2},
      {"abcabc", "bc", -1, false, 2},
      {"abcabc", "bc", 7, false, -1},
      {"abc", "abcd", 1, false, -1},
      {"xABCx", "abc", 1, false, -1},
      {"xABCx", "abc", 1, true, 2},
      {kChinese, "\xD0\xCE", 1, false, -1},
      {kChinese + "\xD0\xCE", "\xD0\xCE", 1, false, 5},
      {kChinese, "\xCE\xC4", 1, false, 3},
      // Starting on a trail byte: stepping begins there, so it counts as a character start.
      {kChinese, "\xD0\xCE", 2, false, 2},
      // Folding is ASCII only.
      {"\xC1\xA1", "\xE1\xA1", 1, true, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(locate_text(c.text, c.sought, c.start, c.ignore_case), c.expected)
        << "text=" << c.text << " sought=" << c.sought << " start=" << c.start;
  }
}

// A lead byte at the very end is a one-byte character that can be found, but nothing is read past
// it, so a longer sought text fails; the byte after a lead byte is its trail and never a start.
TEST(LocateText, LeadByteAtTheVeryEnd) {
  std::string text = "ab\xD6";
  EXPECT_EQ(locate_text(text, "\xD6"), 3);
  EXPECT_EQ(locate_text(text, "\xD6?"), -1);
  EXPECT_EQ(locate_text("\xD6"
                        "a",
                        "a"),
            -1);  // "a" is the trail byte
}

// The match must lie wholly before the bound, and kWholeText searches the whole text. In kChinese
// twice, D6 D0 occurs at 1 and 5; with bound 6 the one at 5 ends at byte 6, so 1 is returned.
TEST(LocateTextLast, Table) {
  const LocateCase cases[] = {
      {"aba", "a", 3, false, 1},  // the one at 3 does not lie wholly before 3
      {"aba", "a", 4, false, 3},
      {"aba", "a", kWholeText, false, 3},
      {"aba", "a", 1, false, -1},
      {"aba", "a", 0, false, -1},
      {"abab", "AB", kWholeText, true, 3},
      {"abab", "AB", kWholeText, false, -1},
      {"abc", "", 2, false, 1},
      {"abc", "", 1, false, -1},
      {"", "", kWholeText, false, -1},
      {kChinese + kChinese, "\xD0\xCE", kWholeText, false, -1},
      {kChinese + kChinese, "\xD6\xD0", kWholeText, false, 5},
      {kChinese + kChinese, "\xD6\xD0", 6, false, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(locate_text_last(c.text, c.sought, c.start, c.ignore_case), c.expected)
        << "text=" << c.text << " sought=" << c.sought << " before=" << c.start;
  }
}

// Counts are bytes: too large a count is clamped, zero or negative gives empty, and
// take_text_middle starts at a 1-based position, so 0 or a start past the end gives empty.
TEST(TakeText, LeftRightMiddle) {
  const std::string t = "abcde";
  EXPECT_EQ(take_text_left(t, 9), "abcde");
  EXPECT_EQ(take_text_left(t, 0), "");
  EXPECT_EQ(take_text_left(t, -3), "");
  EXPECT_EQ(take_text_left(t, 2), "ab");
  EXPECT_EQ(take_text_right(t, 2), "de");
  EXPECT_EQ(take_text_right(t, 9), "abcde");
  EXPECT_EQ(take_text_right(t, -1), "");
  EXPECT_EQ(take_text_middle(t, 2, 3), "bcd");
  EXPECT_EQ(take_text_middle(t, 4, 100), "de");
  EXPECT_EQ(take_text_middle(t, 6, 1), "");
  EXPECT_EQ(take_text_middle(t, 0, 2), "");
  EXPECT_EQ(take_text_middle(t, 1, 0), "");
  // Blind: a character may be cut in two.
  EXPECT_EQ(take_text_left(kChinese, 1), "\xD6");
}

struct ReplaceCase {
  std::string text, sought, replacement;
  int start, count;
  bool case_sensitive;
  std::string expected;
};

// The scan starts at the 1-based position and stops after count replacements unless kReplaceAll is
// given; an empty sought text or a start past the end leaves the text as it is, and a byte pair
// split across two characters is left alone.
TEST(ReplaceInText, Table) {
  const ReplaceCase cases[] = {
      {"aaaa", "aa", "b", 1, kReplaceAll, true, "bb"},
      {"aaaa", "AA", "b", 1, kReplaceAll, false, "bb"},
      {"aaaa", "AA", "b", 1, kReplaceAll, true, "aaaa"},
      {"a-b-c", "-", "", 1, kReplaceAll, true, "abc"},
      {"a-b-c", "-", "+", 3, kReplaceAll, true, "a-b+c"},
      {"a-b-c", "-", "+", 1, 1, true, "a+b-c"},
      {"a-b-c", "-", "+", 1, 0, true, "a-b-c"},
      {"a-b-c", "-", "+", 6, kReplaceAll, true, "a-b-c"},
      {"a-b-c", "", "+", 1, kReplaceAll, true, "a-b-c"},
      {"", "-", "+", 1, kReplaceAll, true, ""},
      {"aXa", "a", "aa", 1, kReplaceAll, true, "aaXaa"},  // no re-scan of the replacement
      {kChinese, "\xD0\xCE", "!", 1, kReplaceAll, true, kChinese},
      {kChinese + "\xD0\xCE", "\xD0\xCE", "!", 1, kReplaceAll, true, kChinese + "!"},
      // The lead byte at the end stays; nothing is read past it.
      {"a\xD6", "a", "b", 1, kReplaceAll, true, "b\xD6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_in_text(c.text, c.sought, c.replacement, c.start, c.count, c.case_sensitive),
              c.expected)
        << "text=" << c.text << " sought=" << c.sought;
  }
}

// Ignoring case changes only the matched spans; other bytes keep their case, as the c in ABcAB
// shows.
TEST(ReplaceInText, CaseInsensitiveKeepsUntouchedBytes) {
  EXPECT_EQ(replace_in_text("Hello HELLO", "hello", "x", 1, kReplaceAll, false), "x x");
  EXPECT_EQ(replace_in_text("ABcAB", "ab", "-", 1, kReplaceAll, false), "-c-");
}

// Empty pieces at the start and between separators stay, one trailing empty piece is dropped, an
// empty text gives no pieces and an empty separator keeps the text whole. The third argument caps
// the number of pieces, zero or negative giving none.
TEST(SplitTextOn, Table) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_text_on("a,,b,"), (V{"a", "", "b"}));
  EXPECT_EQ(split_text_on(",a"), (V{"", "a"}));
  EXPECT_EQ(split_text_on(""), V{});
  EXPECT_EQ(split_text_on("a,b", ""), (V{"a,b"}));
  EXPECT_EQ(split_text_on("a\r\nb\r\n", "\r\n"), (V{"a", "b"}));
  EXPECT_EQ(split_text_on("a,b,c", ",", 2), (V{"a", "b"}));
  EXPECT_EQ(split_text_on("a,b,c", ",", 0), V{});
  EXPECT_EQ(split_text_on("a,b,c", ",", -2), V{});
  EXPECT_EQ(split_text_on("a,b,c", ",", 9), (V{"a", "b", "c"}));
  // A separator inside a character does not split.
  EXPECT_EQ(split_text_on(kChinese, "\xD0\xCE"), (V{kChinese}));
  const std::string sep = gbk("，");
  EXPECT_EQ(split_text_on(gbk("甲，乙"), sep), (V{gbk("甲"), gbk("乙")}));
}

// Trimming drops ASCII spaces and the full-width blank A1 A1 at both ends but keeps tabs and line
// breaks; strip_all_spaces drops every such blank read as a whole character, so B0 A1 A1 A1 keeps
// its first character.
TEST(Spaces, TrimAndStrip) {
  const std::string wide = "\xA1\xA1";
  EXPECT_EQ(trim_spaces("\tab "), "\tab");
  EXPECT_EQ(trim_spaces(wide + " a b " + wide), "a b");
  EXPECT_EQ(trim_spaces("  "), "");
  EXPECT_EQ(trim_spaces(wide + wide), "");
  EXPECT_EQ(trim_spaces("a\r\n"), "a\r\n");
  // The last byte of a character followed by a lone A1 is no full-width space.
  EXPECT_EQ(trim_spaces("\xB0\xA1\xA1"), "\xB0\xA1\xA1");
  EXPECT_EQ(strip_all_spaces(gbk("中") + wide + gbk("文") + " x "), gbk("中文") + "x");
  EXPECT_EQ(strip_all_spaces("\xB0\xA1\xA1\xA1"), "\xB0\xA1");
  EXPECT_EQ(strip_all_spaces("a\tb"), "a\tb");
}

// Only single-byte ASCII letters change; a trail byte stays as it is, and a lead byte at the end
// is kept.
TEST(LowercaseAscii, LeavesDoubleByteCharactersAlone) {
  // "\x81\x41" is a character whose trail byte is "A": it stays.
  EXPECT_EQ(lowercase_ascii("AbC\x81\x41Z"), "abc\x81\x41z");
  EXPECT_EQ(lowercase_ascii("Z\xD6"), "z\xD6");
}

// make_char keeps the low byte of its code, so 0x141 gives A and zero gives empty. read_char_code
// reads one byte as a signed char at a 1-based position, so 0xE9 gives 233 - 256 = -23, and
// positions outside give 0. measure_text counts bytes.
TEST(CharOps, MakeAndRead) {
  EXPECT_EQ(make_spaces(3), "   ");
  EXPECT_EQ(make_spaces(0), "");
  EXPECT_EQ(make_spaces(-5), "");
  EXPECT_EQ(make_char(65), "A");
  EXPECT_EQ(make_char(0x141), "A");
  EXPECT_EQ(make_char(0), "");
  EXPECT_EQ(read_char_code("\xE9x"), -23);
  EXPECT_EQ(read_char_code("\xE9x", 2), 'x');
  EXPECT_EQ(read_char_code("\xE9x", 0), 0);
  EXPECT_EQ(read_char_code("\xE9x", 3), 0);
  EXPECT_EQ(measure_text(kChinese), 4);
}

}  // namespace
}  // namespace quill::collector
