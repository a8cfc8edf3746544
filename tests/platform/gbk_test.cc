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
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_to_gbk(c.utf8), c.expected_gbk) << c.name;

  EXPECT_EQ(gbk_to_utf8(std::string("a\xFF\xFF" "b")), "a??b");
  EXPECT_EQ(gbk_to_utf8(std::string("ab\xD6")), "ab?");  // lead byte cut off at the end
  EXPECT_EQ(gbk_to_utf32(std::string("\xD6\xD0\x81")), U"中?");
  EXPECT_EQ(utf32_to_gbk(U"x\U0001F600y"), "x?y");
  EXPECT_EQ(utf32_to_gbk(std::u32string(1, char32_t(0x110000))), "?");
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
