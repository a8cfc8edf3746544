// The platform HTTP layer on its own: the URL on the wire and the header lines it sends.
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include "platform/gbk.h"
#include "raw_tcp_server.h"

namespace quill::platform {
namespace {

using test::RawTcpServer;

TEST(EncodeUrlForWire, GbkBecomesUtf8PercentEncodedAndBlanksToo) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"http://a.b/x?y=1&z=%41#f", "http://a.b/x?y=1&z=%41#f"},
      {"http://a.b/" + gbk("中文"), "http://a.b/%E4%B8%AD%E6%96%87"},
      {"http://a.b/a b\tc", "http://a.b/a%20b%09c"},
      {"http://a.b/\x81", "http://a.b/%81"},      // a lone lead byte at the end
      {"http://a.b/\x81/x", "http://a.b/%81/x"},  // a broken pair keeps its ASCII byte
      {"http://a.b/\x80", "http://a.b/%80"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_url_for_wire(c.in), c.out) << c.in;
}

TEST(HttpSession, SendsTheGivenLinesOnlyAndRefusesBrokenOnes) {
  RawTcpServer server;
  HttpSession session;
  HttpTransfer t;
  t.url = server.url("/");
  t.headers = {{"X-Empty", ""},
               {"", "no name"},
               {"X-Split", "a\r\nInjected: 1"},
               {"X-Nul", std::string("a\0b", 3)},
               {"X-Last", "kept"}};
  t.timeout_ms = 5000;
  HttpResponse r = session.perform(t);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0],
            "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nX-Empty:\r\nX-Last: kept\r\n\r\n");
}

TEST(HttpSession, HeadAsksForNoBody) {
  RawTcpServer server;
  // A length past the body limit is no failure when no body is asked for.
  server.set_response(
      "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\nConnection: close\r\n\r\n");
  HttpSession session;
  HttpTransfer t;
  t.method = "HEAD";
  t.url = server.url("/h");
  HttpResponse r = session.perform(t);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.headers, "Content-Length: 99999999999\r\nConnection: close\r\n");
  EXPECT_TRUE(server.requests().at(0).starts_with("HEAD /h HTTP/1.1\r\n"));
}

}  // namespace
}  // namespace quill::platform
