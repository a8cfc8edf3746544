#include "collector/article_filters.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/gbk.h"

namespace quill::collector {
namespace {

using platform::gbk;

TEST(KeepChineseOnly, KeepsGb2312HanziOnly) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {gbk("中文abc１２３，。文"), gbk("中文文")},  // full-width signs and marks count nothing
      {"", ""},
      {"plain ascii 123", ""},
      {gbk("字") + "\xB0", gbk("字")},  // a lone last byte is never examined
      {"a" + gbk("字"), gbk("字")},
      {"\x81\x40" + gbk("字"), gbk("字")},  // another double-byte character, skipped whole
      {"\xB0\x41" + gbk("字"), gbk("字")},  // lead in range, trail not: stepped byte by byte
      // Lead bytes 0xB0 (啊, 爱) and 0xF7 (鳌, 齄) open and close the area; 0xAF, 0xF8 lie outside.
      {gbk("啊") + "\xAF\xA1" + gbk("爱鳌") + "\xF8\xA1" + gbk("齄"), gbk("啊爱鳌齄")},
  };
  for (const Case& c : cases) EXPECT_EQ(keep_chinese_only(c.text), c.expected) << c.text;
}

TEST(TakeTextBefore, CutsBeforeTheMarker) {
  EXPECT_EQ(take_text_before("first\r\nsecond", "\r\n"), "first");
  EXPECT_EQ(take_text_before("single line", "\r\n"), "");
  EXPECT_EQ(take_text_before("a-b-c", "-", 3), "a-b");
  EXPECT_EQ(take_text_before("a-b-c", "-", 0), "a");
  EXPECT_EQ(take_text_before("abXcd", "x"), "");
  EXPECT_EQ(take_text_before("abXcd", "x", 1, true), "ab");
}

TEST(TrimBlankLines, JoinsRunsOfBlankLines) {
  struct Case {
    std::string text, trimmed_argument, result;
  } cases[] = {
      {"a\r\n\r\n\r\nb", "a\r\n\r\n\r\nb", "a\r\nb"},
      {"\r\na\r\nb\r\n", "a\r\nb", "a\r\nb"},
      {"a\r\n  \r\n\tb", "a\r\n  \r\n\tb", "a\r\n\tb"},  // leading white space of b stays
      {"a\r\n \r\n\r\n" + gbk("中") + "\r\n", "a\r\n \r\n\r\n" + gbk("中"), "a\r\n" + gbk("中")},
      {"", "", ""},
  };
  for (Case c : cases) {
    EXPECT_EQ(trim_blank_lines(c.text), c.result);
    EXPECT_EQ(c.text, c.trimmed_argument);
  }
}

TEST(StripContactInfo, RemovesNumbersAddressesAndDomains) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"QQ12345678", "QQ"},
      {"QQ12345", "QQ"},                             // five digits are enough
      {"call 1234 or 01234", "call 1234 or 01234"},  // under five digits, or led by 0 (4 left)
      {gbk("见http://a.cn/x?y=1说明\r\n下一行"), gbk("见\r\n下一行")},
      {gbk("访问www.example.com吧"), gbk("访问吧")},
      {"version v1.2.3 here", "version  here"},
      {gbk("2024年"), gbk("2024年")},
      {"", ""},
  };
  for (Case c : cases) {
    const std::string result = strip_contact_info(c.text);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(c.text, c.expected);
  }
}

// One dotted run of 37,000 labels (74 KB) is more than the engine can backtrack over with the
// domain pattern, which gives up on it. That step leaves the text as it was; the steps before
// and after it still apply.
TEST(StripContactInfo, AStepTheEngineGivesUpOnChangesNothing) {
  std::string run;
  for (int label = 0; label < 37000; ++label) run += label % 2 ? "2." : "1.";
  std::string text = "QQ123456\r\nsee a.cn\r\n" + run + "\r\ntel 010-00000000";
  const std::string expected = "QQ\r\nsee a.cn\r\n" + run + "\r\ntel ";
  const std::string result = strip_contact_info(text);
  EXPECT_TRUE(result == expected) << result.size() << " bytes, not " << expected.size();
  EXPECT_TRUE(text == expected);
}

}  // namespace
}  // namespace quill::collector
