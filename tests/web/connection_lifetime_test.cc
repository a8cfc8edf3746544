// A request's connections end with its transfer, whether it comes in a fresh request object or
// in a lent one: no request is answered over a connection an earlier request used, so bytes a
// server sends beyond an answer (in the same write, later, or on the connection a redirect left
// behind) never become another request's answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "collector/web/http_request.h"
#include "platform/http_client.h"
#include "raw_tcp_server.h"
#include "test_certificates.h"
#include "test_web_server.h"
#include "web_test_util.h"

namespace quill::collector {
namespace {

using test::RawBehaviour;
using test::RawTcpServer;
using test::TestCertificates;
using test::TestWebServer;

// An answer after which the server keeps the connection open for more.
constexpr const char* kKeptAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
// An answer nobody asked for.
constexpr const char* kStrayAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nevil";

std::string answer(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

// The path of a raw request ("GET /path HTTP/1.1...").
std::string path_of(const std::string& request) {
  const std::size_t start = request.find(' ') + 1;
  return request.substr(start, request.find(' ', start) - start);
}

// Answers over TLS with `body`, announced as its length, followed by `extra` in the same write
// (and so in the same TLS record): the extra bytes arrive already decrypted with the body's end.
void answer_with_extra(httplib::Response& res, const std::string& body, const std::string& extra) {
  res.set_content_provider(
      body.size(), "text/plain",
      [bytes = body + extra](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write(bytes.data(), bytes.size());
        return true;
      });
}

class ConnectionLifetimeTest : public ::testing::Test {
 protected:
  ~ConnectionLifetimeTest() override { platform::set_extra_ca_file(""); }

  // A GET in a fresh request object, or in `lent` when given.
  static Bytes get(const std::string& url, platform::HttpSession* lent, int* status = nullptr) {
    HttpRequestOptions o;
    o.request_url = url;
    o.timeout_seconds = 5;
    o.reuse_com_object = lent;
    Bytes body = send_http_request(o);
    if (status) *status = o.status_code;
    return body;
  }

  // Waits (up to a generous limit) until `server` has `open` connections open.
  static bool open_connections_become(const RawTcpServer& server, int open) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.open_connection_count() != open) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      test::sleep_ms(5);
    }
    return true;
  }
};

// A server that would serve more requests on a connection still sees each one closed once its
// answer is in, also while the lent request object that made it lives on.
TEST_F(ConnectionLifetimeTest, EveryConnectionClosesWhenItsTransferEnds) {
  for (bool lend : {false, true}) {
    SCOPED_TRACE(lend);
    RawTcpServer server(RawBehaviour::kKeepAlive);
    server.set_response(kKeptAnswer);
    platform::HttpSession lent;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(get(server.url("/"), lend ? &lent : nullptr), "ok");
      EXPECT_TRUE(open_connections_become(server, 0)) << i;
    }
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.connection_count(), 3);
  }
}

// Bytes a plain HTTP server sends beyond its answer, in the same write or 50 ms later, are not
// the next request's answer.
TEST_F(ConnectionLifetimeTest, BytesBeyondAnAnswerAreNeverTheNextAnswer) {
  for (bool lend : {false, true}) {
    for (bool late : {false, true}) {
      SCOPED_TRACE(testing::Message() << "lend " << lend << ", late " << late);
      RawTcpServer server(late ? RawBehaviour::kKeepAliveThenStray : RawBehaviour::kKeepAlive);
      server.set_stray(kStrayAnswer);
      server.set_responder([late](const std::string& request) {
        const std::string own = answer(path_of(request));
        return late ? own : own + kStrayAnswer;
      });
      platform::HttpSession lent;
      EXPECT_EQ(get(server.url("/first"), lend ? &lent : nullptr), "/first");
      while (late && server.strays_sent() < 1) test::sleep_ms(5);
      int status = 0;
      EXPECT_EQ(get(server.url("/second"), lend ? &lent : nullptr, &status), "/second");
      EXPECT_EQ(status, 200);
    }
  }
}

// Over TLS, bytes in the record that ends an answer are decrypted with it and wait inside the
// TLS library, not on the socket: a second answer, or more body than announced (a server that
// counts characters, not bytes). The next request still gets exactly its own answer.
TEST_F(ConnectionLifetimeTest, HttpsBytesInTheRecordThatEndsAnAnswerAreNeverTheNextAnswer) {
  TestCertificates certs;
  TestWebServer server(certs);
  server.routes().Get("/second-answer", [](const httplib::Request&, httplib::Response& res) {
    answer_with_extra(res, "ok", kStrayAnswer);
  });
  server.routes().Get("/long-body", [](const httplib::Request&, httplib::Response& res) {
    answer_with_extra(res, "ok", std::string(40, 'x'));
  });
  server.serve("/next", "own answer");
  server.start();
  platform::set_extra_ca_file(certs.ca_file());
  for (bool lend : {false, true}) {
    for (const char* first : {"/second-answer", "/long-body"}) {
      SCOPED_TRACE(testing::Message() << "lend " << lend << ", " << first);
      platform::HttpSession lent;
      EXPECT_EQ(get(server.url(first), lend ? &lent : nullptr), "ok");
      int status = 0;
      EXPECT_EQ(get(server.url("/next"), lend ? &lent : nullptr, &status), "own answer");
      EXPECT_EQ(status, 200);
    }
  }
}

// A redirect from A to B leaves no connection at A: an answer A writes there 50 ms later is not
// the answer to the next request to A.
TEST_F(ConnectionLifetimeTest, ARedirectLeavesNoConnectionBehind) {
  for (bool lend : {false, true}) {
    SCOPED_TRACE(lend);
    RawTcpServer b(RawBehaviour::kKeepAlive);
    b.set_response(answer("landed"));
    RawTcpServer a(RawBehaviour::kKeepAliveThenStray);
    a.set_stray(kStrayAnswer);
    a.set_responder([landing = b.url("/landing")](const std::string& request) -> std::string {
      if (path_of(request) == "/start") {
        return "HTTP/1.1 302 Found\r\nLocation: " + landing + "\r\nContent-Length: 0\r\n\r\n";
      }
      return answer(path_of(request));
    });
    platform::HttpSession lent;
    EXPECT_EQ(get(a.url("/start"), lend ? &lent : nullptr), "landed");
    while (a.strays_sent() < 1) test::sleep_ms(5);
    int status = 0;
    EXPECT_EQ(get(a.url("/next"), lend ? &lent : nullptr, &status), "/next");
    EXPECT_EQ(status, 200);
  }
}

// Requests through another proxy, with other proxy credentials, or without a proxy each reach
// their own destination with their own credentials, in fresh request objects or one lent one.
TEST_F(ConnectionLifetimeTest, EachRequestReachesItsOwnProxyWithItsOwnCredentials) {
  for (bool lend : {false, true}) {
    SCOPED_TRACE(lend);
    RawTcpServer site(RawBehaviour::kKeepAlive);
    RawTcpServer proxy_a(RawBehaviour::kKeepAlive);
    RawTcpServer proxy_b(RawBehaviour::kKeepAlive);
    for (RawTcpServer* s : {&site, &proxy_a, &proxy_b}) s->set_response(kKeptAnswer);
    const std::string a = "127.0.0.1:" + std::to_string(proxy_a.port());
    const std::string b = "127.0.0.1:" + std::to_string(proxy_b.port());
    struct Step {
      std::string proxy, user;
      RawTcpServer* arrives_at;
    } steps[] = {{"", "", &site},    {a, "", &proxy_a},  {b, "", &proxy_b},
                 {a, "x", &proxy_a}, {a, "y", &proxy_a}, {"", "", &site},
                 {a, "x", &proxy_a}, {b, "", &proxy_b},  {a, "", &proxy_a}};
    platform::HttpSession lent;
    for (const Step& step : steps) {
      const std::size_t before = step.arrives_at->requests().size();
      HttpRequestOptions o;
      o.request_url = site.url("/page");
      o.proxy_server = step.proxy;
      o.proxy_user = step.user;
      o.proxy_password = "pw";
      o.timeout_seconds = 5;
      if (lend) o.reuse_com_object = &lent;
      EXPECT_EQ(send_http_request(o), "ok") << step.proxy << " " << step.user;
      const auto requests = step.arrives_at->requests();
      ASSERT_EQ(requests.size(), before + 1) << step.proxy << " " << step.user;
      const bool has_credentials = requests.back().find("Proxy-Authorization") != std::string::npos;
      EXPECT_EQ(has_credentials, !step.user.empty()) << step.proxy << " " << step.user;
    }
    EXPECT_EQ(site.connection_count(), 2);
    EXPECT_EQ(proxy_a.connection_count(), 5);
    EXPECT_EQ(proxy_b.connection_count(), 2);
  }
}

// Many threads, each request in a fresh request object, against servers that follow every
// answer with a stray one in the same write: every thread gets exactly the bytes it asked for.
TEST_F(ConnectionLifetimeTest, ManyThreadsEachGetTheirOwnAnswers) {
  constexpr int kThreads = 12;
  constexpr int kRequests = 20;
  RawTcpServer plain(RawBehaviour::kKeepAlive);
  plain.set_responder(
      [](const std::string& request) { return answer(path_of(request)) + kStrayAnswer; });
  TestCertificates certs;
  TestWebServer tls(certs);
  tls.routes().Get(R"(/t\d+/n\d+)", [](const httplib::Request& req, httplib::Response& res) {
    answer_with_extra(res, req.path, kStrayAnswer);
  });
  tls.start();
  platform::set_extra_ca_file(certs.ca_file());
  for (bool https : {false, true}) {
    SCOPED_TRACE(https);
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int n = 0; n < kRequests; ++n) {
          const std::string path = "/t" + std::to_string(t) + "/n" + std::to_string(n);
          if (get(https ? tls.url(path) : plain.url(path), nullptr) == path) ++right;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(right, kThreads * kRequests);
  }
}

}  // namespace
}  // namespace quill::collector
