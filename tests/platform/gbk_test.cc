#include "platform/gbk.h"

#include <gtest/gtest.h>

namespace quill::platform {
namespace {

TEST(Gbk, RoundTripsChineseThroughUtf8AndUtf32) {
  const std::string text = gbk("中文abc，。");
  EXPECT_EQ(text, std::string("\xD6\xD0\xCE\xC4" "abc" "\xA3\xAC\xA1\xA3"));
  EXPECT_EQ(gbk_to_utf8(text), "中文abc，。");
  EXPECT_EQ(gbk_to_utf32(text), U"中文abc，。");
  EXPECT_EQ(utf32_to_gbk(U"中文abc，。"), text);
}

TEST(Gbk, BadInputBecomesQuestionMarksAndConversionGoesOn) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string expected_gbk;
  } cases[] = {
      {"char GBK lacks", "a\xF0\x9F\x98\x80" "b", "a?b"},
      {"invalid lead byte", "a\xFF" "b", "a?b"},
      {"truncated sequence at end", "ab\xE4\xB8", "ab??"},
      {"surrogate encoded", "\xED\xA0\x80x", "???x"},
      // Byte 0x80 is the euro sign; U+0080 has no GBK code.
      {"U+0080", "a\xC2\x80" "b", "a?b"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_to_gbk(c.utf8), c.expected_gbk) << c.name;

  EXPECT_EQ(gbk_to_utf8(std::string("a\xFF\xFF" "b")), "a??b");
  EXPECT_EQ(gbk_to_utf8(std::string("ab\xD6")), "ab?");  // lead byte cut off at the end
  EXPECT_EQ(gbk_to_utf32(std::string("\xD6\xD0\x81")), U"中?");
  EXPECT_EQ(utf32_to_gbk(U"x\U0001F600y"), "x?y");
  EXPECT_EQ(utf32_to_gbk(std::u32string(1, char32_t(0x110000))), "?");
  EXPECT_EQ(utf32_to_gbk(std::u32string(1, char32_t(0x80))), "?");
}

// Code page 936 has the euro sign as the single byte 0x80 and maps its three user-defined
// areas, in this order, onto the Private Use Area from U+E000: rows AA..AF and F8..FE with
// trail bytes A1..FE, then rows A1..A7 with trail bytes 40..A0 (no 7F).
TEST(Gbk, CodePage936EuroAndUserDefinedAreasBothWays) {
  struct Case {
    std::string bytes;
    char32_t code_point;
    std::string utf8;
  } cases[] = {
      {"\x80", 0x20AC, "\u20AC"},      // the euro sign
      {"\xAA\xA1", 0xE000, "\uE000"},  // first user-defined area: first and last code
      {"\xAF\xFE", 0xE233, "\uE233"},
      {"\xF8\xA1", 0xE234, "\uE234"},  // second
      {"\xFE\xFE", 0xE4C5, "\uE4C5"},
      {"\xA1\x40", 0xE4C6, "\uE4C6"},  // third, with the trail bytes on both sides of 7F
      {"\xA1\x7E", 0xE504, "\uE504"},
      {"\xA1\x80", 0xE505, "\uE505"},
      {"\xA7\xA0", 0xE765, "\uE765"},
  };
  for (const Case& c : cases) {
    const std::u32string one(1, c.code_point);
    EXPECT_EQ(gbk_to_utf32(c.bytes), one) << std::hex << static_cast<uint32_t>(c.code_point);
    EXPECT_EQ(gbk_to_utf8(c.bytes), c.utf8) << std::hex << static_cast<uint32_t>(c.code_point);
    EXPECT_EQ(utf32_to_gbk(one), c.bytes) << std::hex << static_cast<uint32_t>(c.code_point);
    EXPECT_EQ(utf8_to_gbk(c.utf8), c.bytes) << std::hex << static_cast<uint32_t>(c.code_point);
  }

  // Every code of the three areas, in order, is the next code point.
  std::string areas;
  auto add = [&](int lead_first, int lead_last, int trail_first, int trail_last) {
    for (int lead = lead_first; lead <= lead_last; ++lead) {
      for (int trail = trail_first; trail <= trail_last; ++trail) {
        if (trail == 0x7F) continue;
        areas += static_cast<char>(lead);
        areas += static_cast<char>(trail);
      }
    }
  };
  add(0xAA, 0xAF, 0xA1, 0xFE);
  add(0xF8, 0xFE, 0xA1, 0xFE);
  add(0xA1, 0xA7, 0x40, 0xA0);
  std::u32string private_use;
  for (char32_t c = 0xE000; c <= 0xE765; ++c) private_use += c;
  EXPECT_EQ(areas.size(), 2 * private_use.size());
  EXPECT_TRUE(gbk_to_utf32(areas) == private_use);
  EXPECT_TRUE(utf32_to_gbk(private_use) == areas);
  EXPECT_TRUE(utf8_to_gbk(gbk_to_utf8(areas)) == areas);
}

TEST(Gbk, LargeTextsConvertWhole) {
  std::string big;
  for (int i = 0; i < 100000; ++i) big += "中a";
  const std::string g = utf8_to_gbk(big);
  EXPECT_EQ(g.size(), 300000u);
  EXPECT_EQ(gbk_to_utf8(g), big);
}

TEST(Utf8SequenceLength, RejectsOverlongAndOutOfRange) {
  EXPECT_EQ(utf8_sequence_length("a"), 1);
  EXPECT_EQ(utf8_sequence_length("\xC3\xA9"), 2);
  EXPECT_EQ(utf8_sequence_length("\xC0\xAF"), 0);
  EXPECT_EQ(utf8_sequence_length("\xE0\x80\xAF"), 0);
  EXPECT_EQ(utf8_sequence_length("\xF4\x90\x80\x80"), 0);
  EXPECT_EQ(utf8_sequence_length("\xF0\x9F\x98\x80"), 4);
  EXPECT_EQ(utf8_sequence_length(""), 0);
}

}  // namespace
}  // namespace quill::platform
