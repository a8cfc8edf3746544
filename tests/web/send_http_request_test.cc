/*
 * Drives send_http_request against two kinds of loopback server: RawTcpServer records each raw
 * request and replies with a set response or a scripted misbehaviour, and TestWebServer serves
 * routed pages. The tests pin the exact request on the wire (header order, defaults, URL encoding,
 * method numbers, POST bodies, cookies, proxy form) and what the options object holds afterwards.
 * A failed request is the state expect_failed checks: empty body, empty response headers, no
 * received cookies and status 0. Further tests cover redirects, refused schemes, broken servers,
 * the body size limit, a lent session and concurrent callers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "collector/web/http_request.h"
#include "platform/gbk.h"
#include "raw_tcp_server.h"
#include "test_web_server.h"
#include "web_test_util.h"

namespace quill::collector {
namespace {

using platform::gbk;
using test::RawBehaviour;
using test::RawTcpServer;
using test::TestWebServer;

// The User-Agent line added last to every request that does not set one.
constexpr const char* kUserAgent = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// The Host line as the client writes it for a loopback server, with the server's port.
std::string host_line(const RawTcpServer& server) {
  return "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
}

// Also asserts that exactly one request arrived; an empty string on none lets later comparisons
// fail instead of indexing past the end.
std::string only_request(const RawTcpServer& server) {
  auto requests = server.requests();
  EXPECT_EQ(requests.size(), 1u);
  return requests.empty() ? std::string() : requests[0];
}

void expect_failed(const Bytes& body, const HttpRequestOptions& o) {
  EXPECT_EQ(body, "");
  EXPECT_EQ(o.response_headers, "");
  EXPECT_EQ(o.received_cookies, "");
  EXPECT_EQ(o.status_code, 0);
}

// The request line keeps the path and query as given, and the Referer defaults to the request URL
// itself. request_headers is rewritten to the lines that were added, without Host and with no
// trailing CRLF, and response_headers holds the header lines without the status line.
TEST(SendHttpRequest, DefaultGetSendsExactlyTheFourHeaderLines) {
  RawTcpServer server;
  std::string url = server.url("/path/page.html?q=1");
  HttpRequestOptions o;
  o.request_url = url;
  o.timeout_seconds = 5;
  EXPECT_EQ(send_http_request(o), "ok");
  EXPECT_EQ(o.status_code, 200);
  EXPECT_EQ(only_request(server), "GET /path/page.html?q=1 HTTP/1.1\r\n" + host_line(server) +
                                      "Accept: */*\r\n"
                                      "Referer: " +
                                      url +
                                      "\r\n"
                                      "Accept-Language: zh-cn\r\n" +
                                      kUserAgent + "\r\n\r\n");
  EXPECT_EQ(o.request_headers,
            "Accept: */*\r\nReferer: " + url + "\r\nAccept-Language: zh-cn\r\n" + kUserAgent);
  EXPECT_EQ(o.response_headers, "Content-Length: 2\r\nConnection: close\r\n");
}

// GBK bytes in the URL are turned into UTF-8 and percent-encoded, in the path and the query alike,
// and the blank becomes %20.
TEST(SendHttpRequest, GbkAndBlanksInTheUrlGoOutAsPercentEncodedUtf8) {
  RawTcpServer server;
  EXPECT_EQ(send_http_request(server.url("/") + gbk("中文") + " x?k=" + gbk("值"), 5), "ok");
  std::string request = only_request(server);
  EXPECT_EQ(request.substr(0, request.find("\r\n")),
            "GET /%E4%B8%AD%E6%96%87%20x?k=%E5%80%BC HTTP/1.1");
}

// Method 1 is POST (see the form test); 2 to 6 map as listed, and 0, 9 and -1 all fall back to
// GET.
TEST(SendHttpRequest, MethodNumbersOutsideTheTableSendGet) {
  struct Case {
    int method;
    std::string line_start;
  } cases[] = {{0, "GET /"}, {9, "GET /"},    {-1, "GET /"},    {2, "HEAD /"},
               {3, "PUT /"}, {5, "DELETE /"}, {4, "OPTIONS /"}, {6, "TRACE /"}};
  for (const auto& c : cases) {
    RawTcpServer server;
    HttpRequestOptions o;
    o.request_url = server.url("/");
    o.request_method = c.method;
    o.timeout_seconds = 5;
    send_http_request(o);
    EXPECT_TRUE(only_request(server).starts_with(c.line_start)) << c.method;
  }
}

TEST(SendHttpRequest, CallerHeadersComeFirstAndCaseSensitiveSearchStillAddsDefaults) {
  RawTcpServer server;
  HttpRequestOptions o;
  o.request_url = server.url("/");
  o.request_headers = "accept: text/html\r\nX-One: 1\r\nReferer: http://elsewhere/\r\nbroken";
  o.timeout_seconds = 5;
  send_http_request(o);
  EXPECT_EQ(only_request(server), "GET / HTTP/1.1\r\n" + host_line(server) +
                                      "accept: text/html\r\n"
                                      "X-One: 1\r\n"
                                      "Referer: http://elsewhere/\r\n"
                                      "Accept: */*\r\n"
                                      "Accept-Language: zh-cn\r\n" +
                                      kUserAgent + "\r\n\r\n");
}

// A bare line feed inside the caller's headers must not reach the wire as a second header line;
// the request itself still succeeds.
TEST(SendHttpRequest, HeaderLinesCannotSmuggleFurtherLines) {
  RawTcpServer server;
  HttpRequestOptions o;
  o.request_url = server.url("/");
  o.request_headers = "X-Evil: a\nInjected: yes";
  o.timeout_seconds = 5;
  EXPECT_EQ(send_http_request(o), "ok");
  EXPECT_EQ(only_request(server).find("Injected"), std::string::npos);
}

// Cases: no headers gives the form type; a lower-case content-type given by the caller is sent as
// "Content-Type" and suppresses the default; non-empty send_bytes wins over send_text and keeps
// its zero byte; an empty body still gets the form type and Content-Length 0. No "Expect:" header
// is ever sent, and the chosen type is written back into request_headers.
TEST(SendHttpRequest, PostAddsTheFormContentTypeOnlyWhenNoneIsGiven) {
  struct Case {
    std::string headers, text, bytes, expected_type, expected_body;
  } cases[] = {
      {"", "a=1&b=2", "", "Content-Type: application/x-www-form-urlencoded", "a=1&b=2"},
      {"content-type: text/plain", "hi", "", "Content-Type: text/plain", "hi"},
      {"", "text", std::string("b\0y", 3), "Content-Type: application/x-www-form-urlencoded",
       std::string("b\0y", 3)},
      {"", "", "", "Content-Type: application/x-www-form-urlencoded", ""},
  };
  for (const auto& c : cases) {
    RawTcpServer server;
    HttpRequestOptions o;
    o.request_url = server.url("/form");
    o.request_method = 1;
    o.request_headers = c.headers;
    o.send_text = c.text;
    o.send_bytes = c.bytes;
    o.timeout_seconds = 5;
    EXPECT_EQ(send_http_request(o), "ok");
    std::string request = only_request(server);
    EXPECT_TRUE(request.starts_with("POST /form HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("\r\n" + c.expected_type + "\r\n"), std::string::npos) << request;
    EXPECT_EQ(request.find("urlencoded") != std::string::npos,
              c.expected_type.find("urlencoded") != std::string::npos);
    EXPECT_NE(request.find("Content-Length: " + std::to_string(c.expected_body.size())),
              std::string::npos);
    EXPECT_TRUE(request.ends_with("\r\n\r\n" + c.expected_body)) << request;
    EXPECT_EQ(request.find("Expect:"), std::string::npos);
    EXPECT_NE(o.request_headers.find(c.expected_type), std::string::npos);
  }
}

// Only lines spelled exactly "Set-Cookie:" count, each cut at its first ';' and joined with "; ",
// so the lower-case c=3 is ignored. With cookies_to_send left untouched no Cookie header is sent.
TEST(SendHttpRequest, ReceivedCookiesTakeExactSetCookieLinesOnly) {
  RawTcpServer server;
  server.set_response(
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\n"
      "set-cookie: c=3\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  HttpRequestOptions o;
  o.request_url = server.url("/");
  o.timeout_seconds = 5;
  send_http_request(o);
  EXPECT_EQ(o.received_cookies, "a=1; b=2");
  EXPECT_EQ(only_request(server).find("Cookie"), std::string::npos);
}

// Merging: a=2 from the response replaces the sent a=1 in place, b=deleted leaves no b, and c=3 is
// kept, giving "a=2; c=3"; the result is written both to received_cookies and back into
// cookies_to_send.
TEST(SendHttpRequest, SentCookiesAreMergedWithReceivedOnes) {
  RawTcpServer server;
  server.set_response(
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=2; path=/\r\nSet-Cookie: b=deleted; path=/\r\n"
      "Content-Length: 0\r\nConnection: close\r\n\r\n");
  HttpRequestOptions o;
  o.request_url = server.url("/");
  o.cookies_to_send = "a=1; c=3";
  o.timeout_seconds = 5;
  send_http_request(o);
  EXPECT_NE(only_request(server).find("\r\nCookie: a=1; c=3\r\n"), std::string::npos);
  EXPECT_EQ(o.received_cookies, "a=2; c=3");
  EXPECT_EQ(o.cookies_to_send, "a=2; c=3");

  // Without the merge the received cookies stay as the response set them.
  RawTcpServer plain;
  plain.set_response("HTTP/1.1 200 OK\r\nSet-Cookie: a=2\r\nConnection: close\r\n\r\n");
  HttpRequestOptions p;
  p.request_url = plain.url("/");
  p.cookies_to_send = "a=1; c=3";
  p.merge_received_cookies = false;
  p.timeout_seconds = 5;
  send_http_request(p);
  EXPECT_EQ(p.received_cookies, "a=2");
  EXPECT_EQ(p.cookies_to_send, "a=1; c=3");
}

// An explicitly empty cookies_to_send still sends a bare "Cookie:" line, and blanks around a
// received name and value are trimmed, so "n = v " becomes "n=v".
TEST(SendHttpRequest, EmptyCookiesToSendStillSendsTheHeaderAndMerges) {
  RawTcpServer server;
  server.set_response("HTTP/1.1 200 OK\r\nSet-Cookie: n = v \r\nConnection: close\r\n\r\n");
  HttpRequestOptions o;
  o.request_url = server.url("/");
  o.cookies_to_send = "";
  o.timeout_seconds = 5;
  send_http_request(o);
  EXPECT_NE(only_request(server).find("\r\nCookie:\r\n"), std::string::npos);
  EXPECT_EQ(o.received_cookies, "n=v");
  EXPECT_EQ(o.cookies_to_send, "n=v");
}

// The target host ends in .invalid, so a request reaching the proxy shows the client did not
// connect to it directly. The request line carries the absolute URL and Host names the target
// without a port. The Basic credential line appears only when proxy_basic_auth is non-zero and
// proxy_user is non-empty, and no Proxy-Connection header is added in any case.
TEST(SendHttpRequest, ProxyGetsTheAbsoluteUrlAndBasicCredentials) {
  struct Case {
    std::string user;
    int basic;
    bool expect_credentials;
  } cases[] = {{"user", 1, true}, {"user", 0, false}, {"", 1, false}};
  for (const auto& c : cases) {
    RawTcpServer proxy;
    HttpRequestOptions o;
    o.request_url = "http://site.invalid/page.html";
    o.proxy_server = "127.0.0.1:" + std::to_string(proxy.port());
    o.proxy_user = c.user;
    o.proxy_password = "pass";
    o.proxy_basic_auth = c.basic;
    o.timeout_seconds = 5;
    EXPECT_EQ(send_http_request(o), "ok");
    std::string request = only_request(proxy);
    EXPECT_TRUE(request.starts_with("GET http://site.invalid/page.html HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("\r\nHost: site.invalid\r\n"), std::string::npos);
    EXPECT_EQ(request.find("\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n") != std::string::npos,
              c.expect_credentials)
        << request;
    EXPECT_EQ(request.find("Proxy-Connection"), std::string::npos);
  }
}

// Followed, the body, status and response headers are those of the final page, so no Location is
// left; with no_redirect the 302 itself comes back with its own body and Location.
TEST(SendHttpRequest, RedirectsAreFollowedUnlessSwitchedOff) {
  TestWebServer server;
  server.routes().Get("/start", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/end");
    res.set_content("moved", "text/plain");
  });
  server.serve("/end", "final page");
  server.start();

  HttpRequestOptions followed;
  followed.request_url = server.url("/start");
  followed.timeout_seconds = 5;
  EXPECT_EQ(send_http_request(followed), "final page");
  EXPECT_EQ(followed.status_code, 200);
  EXPECT_EQ(followed.response_headers.find("Location"), std::string::npos);

  HttpRequestOptions stopped;
  stopped.request_url = server.url("/start");
  stopped.no_redirect = true;
  stopped.timeout_seconds = 5;
  EXPECT_EQ(send_http_request(stopped), "moved");
  EXPECT_EQ(stopped.status_code, 302);
  EXPECT_NE(stopped.response_headers.find("Location: /end\r\n"), std::string::npos);
}

// A 404 is not a failure: its body and status are returned as for any other page.
TEST(SendHttpRequest, StatusAndBodyOfErrorPagesAreReturned) {
  TestWebServer server;
  server.routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not here", "text/plain");
  });
  server.start();
  HttpRequestOptions o;
  o.request_url = server.url("/missing");
  o.timeout_seconds = 5;
  EXPECT_EQ(send_http_request(o), "not here");
  EXPECT_EQ(o.status_code, 404);
}

// The loop server redirects every request; after the first request and ten redirects the call
// fails as a whole.
TEST(SendHttpRequest, ARedirectLoopEndsAfterTenHops) {
  RawTcpServer server(RawBehaviour::kRedirectLoop);
  HttpRequestOptions o;
  o.request_url = server.url("/");
  o.timeout_seconds = 5;
  expect_failed(send_http_request(o), o);
  EXPECT_EQ(server.requests().size(), 11u);  // the first request and ten redirects
}

// Each target is refused both when reached through a 302 and when asked for directly; a URL
// without a scheme is refused too.
TEST(SendHttpRequest, OnlyHttpAndHttpsAreFetchedAlsoAcrossRedirects) {
  for (std::string target : {"file:///etc/hostname", "ftp://127.0.0.1/", "dict://127.0.0.1/"}) {
    RawTcpServer server;
    server.set_response("HTTP/1.1 302 Found\r\nLocation: " + target +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    HttpRequestOptions o;
    o.request_url = server.url("/");
    o.timeout_seconds = 5;
    expect_failed(send_http_request(o), o);

    HttpRequestOptions direct;
    direct.request_url = target;
    direct.timeout_seconds = 5;
    expect_failed(send_http_request(direct), direct);
  }
  HttpRequestOptions no_scheme;
  no_scheme.request_url = "127.0.0.1/";
  no_scheme.timeout_seconds = 5;
  expect_failed(send_http_request(no_scheme), no_scheme);
}

// A reset connection, endless headers and a body that never ends each end in the failed state. The
// closed port is reached through the two-argument overload, which returns only the body, so
// passing a default options object means only that body is really tested there.
TEST(SendHttpRequest, BrokenServersGiveAFailedRequest) {
  for (RawBehaviour behaviour :
       {RawBehaviour::kReset, RawBehaviour::kHugeHeaders, RawBehaviour::kBodyForever}) {
    RawTcpServer server(behaviour);
    HttpRequestOptions o;
    o.request_url = server.url("/");
    o.timeout_seconds = 10;
    expect_failed(send_http_request(o), o);
  }
  std::string url;
  {
    RawTcpServer gone;
    url = gone.url("/");
  }
  expect_failed(send_http_request(url, 5), HttpRequestOptions{});
}

// Test bodies repeat the alphabet. The server streams them from one buffer, kPiece bytes at
// a time, so that a 32 MiB body costs it no 32 MiB string.
constexpr std::size_t kPiece = 64 << 10;

// Built once, kPiece + 26 bytes long, so a slice of up to kPiece bytes starting at any offset % 26
// stays inside the buffer.
const std::string& alphabet_run() {
  static const std::string run = [] {
    std::string bytes;
    for (std::size_t i = 0; i < kPiece + 26; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
    return bytes;
  }();
  return run;
}

// Each kPiece chunk must equal the run started at i % 26; kPiece is 65536, so the second chunk is
// compared from 65536 % 26 = 16.
bool is_alphabet_run(std::string_view body) {
  for (std::size_t i = 0; i < body.size(); i += kPiece) {
    const std::size_t n = std::min(kPiece, body.size() - i);
    if (body.substr(i, n) != std::string_view(alphabet_run()).substr(i % 26, n)) return false;
  }
  return true;
}

TEST(SendHttpRequest, BodiesUpToThirtyTwoMebibytesArriveAndLongerOnesFail) {
  TestWebServer server;
  // GET /<length>: that many bytes, with their Content-Length.
  server.routes().Get(R"(/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    // The length comes from the path. Each provider call writes at most kPiece bytes starting at
    // offset % 26, so the alphabet continues unbroken from one chunk to the next.
    res.set_content_provider(std::stoull(req.matches[1]), "text/plain",
                             [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(alphabet_run().data() + offset % 26,
                                                 std::min(kPiece, length));
                             });
  });
  server.start();
  struct Case {
    std::size_t length;
    bool arrives;
  } cases[] = {
      {platform::kMaxBodyBytes, true},
      {platform::kMaxBodyBytes + 1, false},
      {3 << 20, true},
  };
  // Exactly kMaxBodyBytes arrives whole, one byte more gives the failed state, and 3 MiB arrives
  // as well.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    HttpRequestOptions o;
    o.request_url = server.url("/" + std::to_string(c.length));
    o.timeout_seconds = 10;
    const Bytes body = send_http_request(o);
    if (!c.arrives) {
      expect_failed(body, o);
      continue;
    }
    EXPECT_EQ(body.size(), c.length);
    EXPECT_TRUE(is_alphabet_run(body));
    EXPECT_EQ(o.status_code, 200);
  }
}

// One HttpSession lent through reuse_com_object serves two different pages in turn, and each call
// gets its own body.
TEST(SendHttpRequest, ALentRequestObjectServesSeveralCalls) {
  TestWebServer server;
  server.serve("/one", "first").serve("/two", "second");
  server.start();
  platform::HttpSession session;
  for (auto [path, body] : {std::pair{"/one", "first"}, std::pair{"/two", "second"}}) {
    HttpRequestOptions o;
    o.request_url = server.url(path);
    o.reuse_com_object = &session;
    o.timeout_seconds = 5;
    EXPECT_EQ(send_http_request(o), body);
  }
}

}  // namespace
}  // namespace quill::collector

namespace quill::collector {
namespace {

// Eight threads make five requests each, thread t asking for page (t + n) % 8 on its n-th request.
// The atomic counter reaches 40 only if every response matches the path that thread asked for.
TEST(SendHttpRequest, ManyThreadsAtOnceEachGetTheirOwnPages) {
  TestWebServer server;
  for (int i = 0; i < 8; ++i) server.serve("/p" + std::to_string(i), "page " + std::to_string(i));
  server.start();
  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 5; ++n) {
        int page = (t + n) % 8;
        if (send_http_request(server.url("/p" + std::to_string(page)), 10) ==
            "page " + std::to_string(page)) {
          ++right;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(right, 40);
}

}  // namespace
}  // namespace quill::collector
