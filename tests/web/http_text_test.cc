/*
 * Checks the text helpers used for HTTP work against fixed inputs and expected outputs: Base64,
 * header lines, finding text before or between markers, cookie merging and naming, dropping
 * duplicate parts, splitting text into characters and list lookup. GBK inputs come from
 * platform::gbk, so multibyte characters reach the helpers as raw byte pairs.
 */
#include "collector/web/http_text.h"

#include <gtest/gtest.h>

#include "platform/gbk.h"

namespace quill::collector {
namespace {

using platform::gbk;

TEST(EncodeBase64, KnownVectors) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"foobar", "Zm9vYmFy"},
      {"user:pass", "dXNlcjpwYXNz"},
      {std::string("\xFF\x00\xFE", 3), "/wD+"},
  };
  // The last case is built with an explicit length of 3 so that its zero byte stays in the input;
  // a plain literal would end at it.
  for (const auto& c : cases) EXPECT_EQ(encode_base64(c.in), c.out) << c.in;
}

TEST(HeaderLine, NameAndValueAreTrimmedAroundTheFirstColon) {
  struct Case {
    std::string line, name, value;
  } cases[] = {
      {"Accept: */*", "Accept", "*/*"}, {"  Host :  a:80  ", "Host", "a:80"}, {"NoColon", "", ""},
      {":value", "", "value"},          {"X-Tab:\tv", "X-Tab", "\tv"},  // only blanks are trimmed,
                                                                        // not tabs
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_header_name(c.line), c.name) << c.line;
    EXPECT_EQ(get_header_value(c.line), c.value) << c.line;
  }
}

// A third argument of 3 passes over the first dash, and one below 1 is taken as the start. True as
// the fourth argument matches regardless of case, so the lowercase c at index 2 ends the result,
// giving "ab".
TEST(HttpTextBefore, FindsFromStartAndHonoursCase) {
  EXPECT_EQ(http_text_before("Set-Cookie: a=1", ": "), "Set-Cookie");
  EXPECT_EQ(http_text_before("abcABC", "C", 1, false), "abcAB");
  EXPECT_EQ(http_text_before("abcABC", "C", 1, true), "ab");
  EXPECT_EQ(http_text_before("a-b-c", "-", 3), "a-b");
  EXPECT_EQ(http_text_before("a-b-c", "-", -5), "a");
  EXPECT_EQ(http_text_before("abc", "x"), "");
}

// The quote word matches a double quote, not its own text, so a text holding the word itself
// yields nothing. An empty span, a missing end marker and a missing start marker all give an empty
// result.
TEST(HttpTextBetween, MarkersStartAndQuoteWord) {
  const std::string quote = gbk("#引号");
  EXPECT_EQ(http_text_between("<title>One</title><title>Two</title>", "<title>", "</title>"),
            "One");
  EXPECT_EQ(http_text_between("x=\"v1\" y=\"v2\"", quote, quote), "v1");
  EXPECT_EQ(http_text_between("a " + quote + "b" + quote, quote, quote), "");
  EXPECT_EQ(http_text_between("meta CHARSET=GBK\">", "charset=", ">", 1, true), "GBK\"");
  EXPECT_EQ(http_text_between("meta CHARSET=GBK\">", "charset=", ">"), "");
  EXPECT_EQ(http_text_between("[a][b]", "[", "]", 3), "b");
  EXPECT_EQ(http_text_between("[]", "[", "]"), "");
  EXPECT_EQ(http_text_between("[abc", "[", "]"), "");
  EXPECT_EQ(http_text_between("abc]", "[", "]"), "");
}

// Received cookies come first and win over sent ones of the same name. A value of "deleted" drops
// the cookie, and the first of duplicate sent names is kept. The merged text is also written back
// into the sent variable.
TEST(MergeCookies, NewValuesWinDeletedDropOldFollow) {
  std::string sent = "a=1; c=3";
  std::string received = "a=2; b=deleted";
  EXPECT_EQ(merge_cookies(sent, received), "a=2; c=3");
  EXPECT_EQ(sent, "a=2; c=3");

  std::string sent2 = "x=1; y=2; x=9";
  std::string received2 = "z=3";
  EXPECT_EQ(merge_cookies(sent2, received2), "z=3; x=1; y=2");
  EXPECT_EQ(received2, "z=3");

  std::string none_sent;
  std::string none_received;
  EXPECT_EQ(merge_cookies(none_sent, none_received), "");
}

TEST(MergeCookies, BlanksIncludingFullWidthAreRemovedFromBothVariables) {
  std::string sent = "a = 1;" + gbk("　") + "b=2";
  std::string received = " c=3 ";
  EXPECT_EQ(merge_cookies(sent, received), "c=3; a=1; b=2");
  EXPECT_EQ(received, "c=3");
}

// Without an equals sign the whole trimmed text is the name, and find_cookie_by_name compares
// names with case.
TEST(CookieNames, NameIsTextBeforeEqualsTrimmed) {
  EXPECT_EQ(get_cookie_name(" sid =abc=def"), "sid");
  EXPECT_EQ(get_cookie_name(" flag "), "flag");
  EXPECT_TRUE(find_cookie_by_name({"a=1", "Sid=2"}, "Sid"));
  EXPECT_FALSE(find_cookie_by_name({"a=1", "Sid=2"}, "sid"));
  EXPECT_FALSE(find_cookie_by_name({}, ""));
}

// With false the text is split into characters, a GBK pair counting as one, and the kept
// characters are joined by the separator, so "," turns "aab" into "a,b".
TEST(RemoveDuplicateParts, BySeparatorAndByCharacter) {
  EXPECT_EQ(remove_duplicate_parts("a=1; b=2; a=1; c", "; ", true), "a=1; b=2; c");
  EXPECT_EQ(remove_duplicate_parts("", "; ", true), "");
  const std::string zhong = gbk("中");
  EXPECT_EQ(remove_duplicate_parts("ab" + zhong + "a" + zhong + "b", "", false), "ab" + zhong);
  EXPECT_EQ(remove_duplicate_parts("aab", ",", false), "a,b");
}

TEST(SplitIntoCharacters, PairsLeadBytesAndCrLf) {
  const std::string zhong = gbk("中");
  auto chars = split_into_characters("a" + zhong + "\r\n\n\x81");
  ASSERT_EQ(chars.size(), 5u);
  EXPECT_EQ(chars[0], "a");
  EXPECT_EQ(chars[1], zhong);
  EXPECT_EQ(chars[2], "\r\n");
  EXPECT_EQ(chars[3], "\n");
  EXPECT_EQ(chars[4], "\x81");  // a lead byte at the end stands alone
  EXPECT_TRUE(split_into_characters("").empty());
  EXPECT_EQ(split_into_characters("\x80x").size(), 2u);  // 0x80 is not a lead byte here
}

// Matching is case-sensitive, and the first of equal items gives the index.
TEST(FindTextInList, OneBasedExactOrMinusOne) {
  std::vector<std::string> items = {"a", "B", "b", "b"};
  EXPECT_EQ(find_text_in_list(items, "b"), 3);
  EXPECT_EQ(find_text_in_list(items, "a"), 1);
  EXPECT_EQ(find_text_in_list(items, "A"), -1);
  EXPECT_EQ(find_text_in_list({}, ""), -1);
}

}  // namespace
}  // namespace quill::collector
