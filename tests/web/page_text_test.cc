/*
 * Checks how collected pages become GBK text: fetch_page_text reads a page and converts it
 * according to the charset named in its markup, decode_utf8_bytes turns UTF-8 bytes into GBK, and
 * take_text_between cuts out the text between two markers.
 */
#include "collector/web/page_text.h"

#include <gtest/gtest.h>

#include "platform/gbk.h"
#include "test_web_server.h"

namespace quill::collector {
namespace {

using platform::gbk;
using test::TestWebServer;

const std::string kUtf8Chinese = "\xE4\xB8\xAD\xE6\x96\x87";  // "中文" in UTF-8

// A GB-family charset, or none at all, leaves the bytes as they are; any other named charset, even
// iso-8859-1, makes the body be read as UTF-8 and converted to GBK. A charset with no closing '>'
// is not taken as a declaration, a zero byte ends the text, and a leading byte-order mark is
// dropped.
TEST(FetchPageText, DecodesExactlyWhenTheMarkupNamesANonGbCharset) {
  struct Case {
    std::string path, body, expected;
  } cases[] = {
      {"/gb2312", "<meta charset=gb2312>" + gbk("中文"), "<meta charset=gb2312>" + gbk("中文")},
      {"/utf8", "<meta content=\"text/html; charset=utf-8\">" + kUtf8Chinese,
       "<meta content=\"text/html; charset=utf-8\">" + gbk("中文")},
      {"/upper-gbk", "<META CHARSET=GBK>" + gbk("中文"), "<META CHARSET=GBK>" + gbk("中文")},
      {"/upper-utf8", "<META CHARSET=UTF-8>" + kUtf8Chinese, "<META CHARSET=UTF-8>" + gbk("中文")},
      {"/quoted", "<meta charset=\"UTF-8\">" + kUtf8Chinese,
       "<meta charset=\"UTF-8\">" + gbk("中文")},
      {"/gb18030", "<meta charset=\"GB18030\">" + gbk("中文"),
       "<meta charset=\"GB18030\">" + gbk("中文")},
      {"/latin", "<meta charset=iso-8859-1>" + kUtf8Chinese,
       "<meta charset=iso-8859-1>" + gbk("中文")},
      {"/none", "<p>" + gbk("中文") + "</p>", "<p>" + gbk("中文") + "</p>"},
      {"/no-gt", kUtf8Chinese + " charset=utf-8", kUtf8Chinese + " charset=utf-8"},
      {"/empty", "", ""},
      {"/zero", std::string("ab\0<meta charset=utf-8>", 23) + kUtf8Chinese, "ab"},
      {"/bom", "\xEF\xBB\xBF<meta charset=utf-8>" + kUtf8Chinese,
       "<meta charset=utf-8>" + gbk("中文")},
  };
  // Every path is registered before start; the header-only page sends UTF-8 under a UTF-8
  // Content-Type, yet comes back unconverted.
  TestWebServer server;
  for (const auto& c : cases) server.serve(c.path, c.body);
  // The HTTP Content-Type is not consulted: only the markup counts.
  server.serve("/header-only", kUtf8Chinese, "text/html; charset=utf-8");
  server.start();
  for (const auto& c : cases)
    EXPECT_EQ(fetch_page_text(server.url(c.path), 7), c.expected) << c.path;
  EXPECT_EQ(fetch_page_text(server.url("/header-only"), 7), kUtf8Chinese);
}

// The server is started and then destroyed, so its URL names a loopback port that no longer
// answers.
TEST(FetchPageText, UnreachablePageGivesEmptyText) {
  std::string url;
  {
    TestWebServer gone;
    gone.start();
    url = gone.url("/");
  }
  EXPECT_EQ(fetch_page_text(url, 2), "");
  // A string that does not parse as a URL also yields empty text.
  EXPECT_EQ(fetch_page_text("not a url", 2), "");
}

TEST(DecodeUtf8Bytes, BomInvalidAndUnmappableInput) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {kUtf8Chinese, gbk("中文")},
      {"\xEF\xBB\xBF"
       "a",
       "a"},                    // a leading byte-order mark is dropped
      {"a\xEF\xBB\xBF", "a?"},  // elsewhere it is a character GBK lacks
      {"a\xFF"
       "b",
       "a?b"},  // an invalid byte
      {"a\xE4\xB8"
       "b",
       "a?b"},                  // a cut-off sequence
      {"\xC0\xAF", "??"},       // an overlong form
      {"\xED\xA0\x80", "???"},  // a surrogate
      {"\xF0\x9F\x98"
       "z",
       "?z"},                            // one "?" per broken sequence
      {"x\xF0\x9F\x98\x80y", "x?y"},     // an emoji GBK cannot hold
      {std::string("ab\0cd", 5), "ab"},  // a text ends at a zero character
      {"\xE4\xB8\xAD\xE2\x80\x94", gbk("中—")},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_bytes(c.in), c.out) << c.in;
}

// The optional start skips ahead: 1 still finds the tag at the very beginning, while 15 lies past
// the first opening tag, so the second title is taken. Upper-case markers match only when the last
// argument is true.
TEST(TakeTextBetween, FirstTitleOfTwo) {
  std::string page = "<title>First</title><body><title>Second</title>";
  EXPECT_EQ(take_text_between(page, "<title>", "</title>"), "First");
  EXPECT_EQ(take_text_between(page, "<title>", "</title>", 15), "Second");
  EXPECT_EQ(take_text_between(page, "<TITLE>", "</TITLE>"), "");
  EXPECT_EQ(take_text_between(page, "<TITLE>", "</TITLE>", 1, true), "First");
}

}  // namespace
}  // namespace quill::collector
