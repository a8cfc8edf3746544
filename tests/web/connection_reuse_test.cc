// Connections kept from one request object to the next: which requests may take over a kept
// connection, and what becomes of a request whose kept connection the server has given up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "collector/web/http_request.h"
#include "platform/connection_pool.h"
#include "raw_tcp_server.h"
#include "web_test_util.h"

namespace quill::collector {
namespace {

using test::BackgroundCall;
using test::RawBehaviour;
using test::RawTcpServer;

// An answer after which the connection may serve another request.
constexpr const char* kKeptAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

class ConnectionReuseTest : public ::testing::Test {
 protected:
  ConnectionReuseTest() { platform::set_connection_reuse(true); }
  ~ConnectionReuseTest() override {
    platform::set_connection_reuse(true);
    platform::set_connection_idle_limit(platform::kMaxIdleAge);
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

  static std::unique_ptr<RawTcpServer> keep_alive_server(
      RawBehaviour behaviour = RawBehaviour::kKeepAlive) {
    auto server = std::make_unique<RawTcpServer>(behaviour);
    server->set_response(kKeptAnswer);
    return server;
  }
};

// Every request comes in a request object of its own, as the program makes them.
TEST_F(ConnectionReuseTest, LaterRequestObjectsTakeOverTheConnectionUnlessReuseIsOff) {
  for (bool reuse : {true, false}) {
    SCOPED_TRACE(reuse);
    platform::set_connection_reuse(reuse);
    auto server = keep_alive_server();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(send_http_request(server->url("/"), 5), "ok");
    EXPECT_EQ(server->requests().size(), 3u);
    EXPECT_EQ(server->connection_count(), reuse ? 1 : 3);
  }
}

// The server closed the kept connection after its answer, or closes it when the next request
// comes: either way that request is answered on a new connection, whatever its method.
TEST_F(ConnectionReuseTest, AConnectionTheServerGaveUpIsReplaced) {
  struct Case {
    const char* what;
    RawBehaviour behaviour;
    int method;  // of the second request
    std::size_t requests_seen;
  } cases[] = {
      {"closed after the answer, GET", RawBehaviour::kRespond, 0, 2},
      {"closed at the next request, GET", RawBehaviour::kAnswerOnceThenClose, 0, 3},
      {"closed at the next request, POST", RawBehaviour::kAnswerOnceThenClose, 1, 3},
      {"closed at the next request, HEAD", RawBehaviour::kAnswerOnceThenClose, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = keep_alive_server(c.behaviour);
    EXPECT_EQ(send_http_request(server->url("/first"), 5), "ok");
    HttpRequestOptions o;
    o.request_url = server->url("/second");
    o.request_method = c.method;
    o.send_text = "a=1";
    o.timeout_seconds = 5;
    EXPECT_EQ(send_http_request(o), c.method == 2 ? "" : "ok");
    EXPECT_EQ(o.status_code, 200);
    EXPECT_EQ(server->connection_count(), 2);
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), c.requests_seen);
    if (c.method == 1) {
      EXPECT_TRUE(requests.back().ends_with("\r\n\r\na=1")) << requests.back();
    }
  }
}

// Bytes a server sends beyond its answer, with it (a second answer queued behind it) or after
// it (a late body for a HEAD, more body than announced), never become the next answer.
TEST_F(ConnectionReuseTest, BytesBeyondAnAnswerAreNeverTheNextAnswer) {
  for (bool late : {false, true}) {
    SCOPED_TRACE(late);
    auto server =
        keep_alive_server(late ? RawBehaviour::kKeepAliveThenStray : RawBehaviour::kKeepAlive);
    if (!late) {
      server->set_response(std::string(kKeptAnswer) +
                           "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nevil");
    }
    EXPECT_EQ(send_http_request(server->url("/first"), 5), "ok");
    while (late && server->strays_sent() < 1) test::sleep_ms(5);
    HttpRequestOptions o;
    o.request_url = server->url("/second");
    o.timeout_seconds = 5;
    EXPECT_EQ(send_http_request(o), "ok");
    EXPECT_EQ(o.status_code, 200);
  }
}

// A kept connection whose server goes silent still ends by the request's own time-out, and at
// once by a stop.
TEST_F(ConnectionReuseTest, ASilentServerOnAKeptConnectionStillEndsTheRequest) {
  for (bool by_stop : {false, true}) {
    SCOPED_TRACE(by_stop);
    auto server = keep_alive_server();
    ASSERT_EQ(send_http_request(server->url("/"), 5), "ok");
    server->set_behaviour(RawBehaviour::kSilent);
    BackgroundCall call([url = server->url("/"), by_stop] {
      return send_http_request(url, by_stop ? 0 : 1) + "|done";
    });
    if (by_stop) {
      while (server->requests().size() < 2) test::sleep_ms(10);
      call.request_stop();
    }
    EXPECT_EQ(call.join(), "|done");
    EXPECT_EQ(server->connection_count(), 1);
  }
}

// Requests through another proxy, with other proxy credentials, or without a proxy never take
// over each other's connections, whether they come in fresh request objects or in one lent one.
TEST_F(ConnectionReuseTest, ConnectionsAreKeptApartByProxyAndProxyCredentials) {
  for (bool lend : {false, true}) {
    SCOPED_TRACE(lend);
    auto site = keep_alive_server();
    auto proxy_a = keep_alive_server();
    auto proxy_b = keep_alive_server();
    const std::string a = "127.0.0.1:" + std::to_string(proxy_a->port());
    const std::string b = "127.0.0.1:" + std::to_string(proxy_b->port());
    struct Step {
      std::string proxy, user;
      RawTcpServer* arrives_at;
    } steps[] = {{"", "", site.get()},    {a, "", proxy_a.get()},  {b, "", proxy_b.get()},
                 {a, "x", proxy_a.get()}, {a, "y", proxy_a.get()}, {"", "", site.get()},
                 {a, "x", proxy_a.get()}, {b, "", proxy_b.get()},  {a, "", proxy_a.get()}};
    platform::HttpSession lent;
    for (const Step& step : steps) {
      const std::size_t before = step.arrives_at->requests().size();
      HttpRequestOptions o;
      o.request_url = site->url("/page");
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
    EXPECT_EQ(site->requests().size(), 2u);
    EXPECT_EQ(proxy_a->requests().size(), 5u);
    EXPECT_EQ(proxy_b->requests().size(), 2u);
    EXPECT_EQ(site->connection_count(), 1);
    EXPECT_EQ(proxy_a->connection_count(), 3);  // no credentials, x, y
    EXPECT_EQ(proxy_b->connection_count(), 1);
  }
}

// The connections of at most kMaxIdleHandles request objects are kept: the ones that waited
// longest are closed when more come.
TEST_F(ConnectionReuseTest, OnlyTheMostRecentlyLeftConnectionsAreKept) {
  constexpr int kClosed = 4;
  const int count = static_cast<int>(platform::kMaxIdleHandles) + kClosed;
  std::vector<std::unique_ptr<RawTcpServer>> servers;
  for (int i = 0; i < count; ++i) {
    servers.push_back(keep_alive_server());
    ASSERT_EQ(send_http_request(servers.back()->url("/"), 5), "ok");
  }
  EXPECT_EQ(platform::idle_handles(), platform::kMaxIdleHandles);
  for (int i = 0; i < count; ++i) {
    EXPECT_TRUE(open_connections_become(*servers[i], i < kClosed ? 0 : 1)) << i;
  }
  EXPECT_EQ(send_http_request(servers.back()->url("/"), 5), "ok");
  EXPECT_EQ(send_http_request(servers.front()->url("/"), 5), "ok");
  EXPECT_EQ(servers.back()->connection_count(), 1);
  EXPECT_EQ(servers.front()->connection_count(), 2);
}

// A connection left unused for longer than the idle limit is closed, not used.
TEST_F(ConnectionReuseTest, AConnectionIdleTooLongIsClosedNotUsed) {
  platform::set_connection_idle_limit(std::chrono::milliseconds(200));
  auto server = keep_alive_server();
  ASSERT_EQ(send_http_request(server->url("/"), 5), "ok");
  test::sleep_ms(400);
  EXPECT_EQ(send_http_request(server->url("/"), 5), "ok");
  EXPECT_EQ(server->connection_count(), 2);
  EXPECT_TRUE(open_connections_become(*server, 1));
}

// Many threads making requests at once share the kept connections without mixing answers, and
// no more connections are opened than requests run at once.
TEST_F(ConnectionReuseTest, ManyThreadsShareTheKeptConnections) {
  constexpr int kThreads = 12;
  constexpr int kRequests = 20;
  RawTcpServer server(RawBehaviour::kKeepAlive);
  server.set_responder([](const std::string& request) {
    const std::string path = request.substr(4, request.find(' ', 4) - 4);
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(path.size()) + "\r\n\r\n" + path;
  });
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kRequests; ++n) {
        const std::string path = "/t" + std::to_string(t) + "/n" + std::to_string(n);
        if (send_http_request(server.url(path), 10) == path) ++right;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(right, kThreads * kRequests);
  EXPECT_LE(server.connection_count(), kThreads);
}

}  // namespace
}  // namespace quill::collector
