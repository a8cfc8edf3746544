// Time-outs and abandoned transfers against servers that never finish. The tests only check
// that a request is still running after some time or has ended; they never need a fast machine.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "collector/web/http_request.h"
#include "delayed_relay.h"
#include "platform/http_client.h"
#include "platform/thread_stop.h"
#include "raw_tcp_server.h"
#include "test_certificates.h"
#include "web_test_util.h"

namespace quill::collector {
namespace {

using test::BackgroundCall;
using test::RawBehaviour;
using test::RawTcpServer;
using test::ScriptPiece;
using test::sleep_ms;
using Clock = std::chrono::steady_clock;

// Seconds to the layer's milliseconds: 1 s is the shortest time-out of its own; 0 and
// anything below it (but -1) mean 15 s.
TEST(RequestTimeOut, SecondsBecomeMillisecondsFromOneSecondUp) {
  const std::pair<int, int> cases[] = {{-1, -1},  {-2, 15000}, {0, 15000}, {1, 1000},
                                       {2, 2000}, {7, 7000},   {10, 10000}};
  for (const auto& [seconds, ms] : cases) EXPECT_EQ(request_timeout_ms(seconds), ms) << seconds;
}

TEST(TransferTimeouts, LayerLimitsFromTheTimeOut) {
  struct Case {
    int timeout_ms;
    long connect, stall, total;
  } cases[] = {{-1, 60000, 30000, 120000},
               {0, 60000, 30000, 120000},
               {1, 1, 1, 4},
               {7000, 7000, 7000, 28000},
               {15000, 15000, 15000, 60000}};
  for (const auto& c : cases) {
    platform::TransferTimeouts t = platform::transfer_timeouts(c.timeout_ms);
    EXPECT_EQ(t.connect_ms, c.connect) << c.timeout_ms;
    EXPECT_EQ(t.stall_ms, c.stall) << c.timeout_ms;
    EXPECT_EQ(t.total_ms, c.total) << c.timeout_ms;
  }
}

TEST(SilentServer, OneSecondTimeOutEndsTheRequestOnItsOwn) {
  RawTcpServer server(RawBehaviour::kSilent);
  BackgroundCall call([url = server.url("/")] { return send_http_request(url, 1) + "|done"; });
  EXPECT_EQ(call.join(), "|done");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(SilentServer, TwoSecondTimeOutWaitsLongerThanOneSecond) {
  RawTcpServer server(RawBehaviour::kSilent);
  BackgroundCall call([url = server.url("/")] { return send_http_request(url, 2) + "|done"; });
  EXPECT_EQ(call.join(), "|done");
  EXPECT_GE(call.took(), std::chrono::milliseconds(1500));
}

// Zero means 15 s and -1 the layer's own 30 s: neither has ended after 2.5 s, and a stop
// request then ends the transfer long before its time-out would.
TEST(SilentServer, ZeroAndMinusOneWaitLongAndAStopEndsThem) {
  for (int timeout : {0, -1}) {
    RawTcpServer server(RawBehaviour::kSilent);
    BackgroundCall call(
        [url = server.url("/"), timeout] { return send_http_request(url, timeout) + "|done"; });
    sleep_ms(2500);
    EXPECT_FALSE(call.done()) << timeout;
    auto stop_time = Clock::now();
    call.request_stop();
    EXPECT_EQ(call.join(), "|done");
    EXPECT_LT(Clock::now() - stop_time, std::chrono::seconds(8)) << timeout;
  }
}

TEST(SilentServer, ClosingTheProgramAbandonsTransfersOfEveryThread) {
  RawTcpServer server(RawBehaviour::kSilent);
  BackgroundCall call([url = server.url("/")] { return send_http_request(url, 0) + "|done"; });
  while (server.requests().empty()) sleep_ms(10);
  auto close_time = Clock::now();
  platform::set_program_closing(true);
  std::string result = call.join();
  platform::set_program_closing(false);
  EXPECT_EQ(result, "|done");
  EXPECT_LT(Clock::now() - close_time, std::chrono::seconds(8));
}

TEST(SilentServer, ARequestOnAStoppedThreadFailsWithoutConnecting) {
  RawTcpServer server(RawBehaviour::kSilent);
  auto signal = std::make_shared<platform::StopSignal>();
  signal->request_stop();
  platform::ScopedStopSignal scope(signal);
  HttpRequestOptions o;
  o.request_url = server.url("/");
  EXPECT_EQ(send_http_request(o), "");
  EXPECT_EQ(o.status_code, 0);
  EXPECT_EQ(server.connection_count(), 0);
}

// Bytes keep coming, so no stall is seen; the whole-transfer limit (four times the time-out)
// still ends it.
TEST(TricklingServer, TheWholeTransferLimitEndsIt) {
  RawTcpServer server(RawBehaviour::kTrickle);
  BackgroundCall call([url = server.url("/")] { return send_http_request(url, 1) + "|done"; });
  EXPECT_EQ(call.join(), "|done");
  EXPECT_GE(call.took(), std::chrono::milliseconds(1500));
}

// A server that sends a part of its answer one byte every 250 ms, for 3 s in all, keeps the
// request alive past its 2 s stall limit, whichever part of the answer trickles: every byte
// received counts, also of a line or a TLS record not yet whole. A server that falls silent,
// before its answer or inside it, still ends the request at the stall limit, long before the
// whole-transfer limit of 8 s. All cases run at once, each against a server of its own.
TEST(StallLimit, EveryByteReceivedRestartsItAndSilenceEndsIt) {
  constexpr int kGap = 250;
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
  struct Case {
    std::string name;
    std::vector<ScriptPiece> script;
    std::string body;  // empty: the request fails
  } cases[] = {
      {"status line", {{"HTTP/"}, {"1.1 200 OK\r\n", kGap}, {"Content-Length: 2\r\n\r\nok"}}, "ok"},
      {"header line",
       {{"HTTP/1.1 200 OK\r\n"}, {"X-Slow: ab\r\n", kGap}, {"Content-Length: 2\r\n\r\nok"}},
       "ok"},
      {"chunk-size line",
       {{chunked}, {"0000000005\r\n", kGap}, {"world\r\n0\r\n\r\n"}},
       "helloworld"},
      {"silent", {}, ""},
      {"silent inside a header line", {{"HTTP/1.1 200 OK\r\nX-Half: ab"}}, ""},
  };
  test::TestCertificates certs;
  platform::set_extra_ca_file(certs.ca_file());
  struct Run {
    std::string name;
    std::string expected;
    std::unique_ptr<RawTcpServer> server;
    std::string body;
    int status = -1;
    Clock::duration took{};
  };
  std::vector<Run> runs;
  for (const Case& c : cases) {
    for (bool https : {false, true}) {
      Run& run = runs.emplace_back();
      run.name = c.name + (https ? " over https" : " over http");
      run.expected = c.body;
      run.server = https ? std::make_unique<RawTcpServer>(RawBehaviour::kScript, certs)
                         : std::make_unique<RawTcpServer>(RawBehaviour::kScript);
      run.server->set_script(c.script);
    }
  }
  std::vector<std::thread> threads;
  for (Run& run : runs) {
    threads.emplace_back([&run] {
      HttpRequestOptions o;
      o.request_url = run.server->url("/");
      o.timeout_seconds = 2;
      const auto start = Clock::now();
      run.body = send_http_request(o);
      run.took = Clock::now() - start;
      run.status = o.status_code;
    });
  }
  for (auto& thread : threads) thread.join();
  platform::set_extra_ca_file("");
  for (const Run& run : runs) {
    EXPECT_EQ(run.body, run.expected) << run.name;
    EXPECT_EQ(run.status, run.expected.empty() ? 0 : 200) << run.name;
    if (run.expected.empty()) {
      EXPECT_LT(run.took, std::chrono::seconds(6)) << run.name;
    }
  }
}

// Limits that tell the stall limit, the connect limit and the whole-transfer limit apart.
constexpr platform::TransferTimeouts kLimits{
    .connect_ms = 3000, .stall_ms = 1000, .total_ms = 12000};
// A request that ends before this was ended by a stall or a connect limit, not the total one.
constexpr auto kWellBeforeTotal = std::chrono::seconds(9);
// libcurl counts a limit in whole milliseconds and may end a wait up to one before it, so a
// lower bound taken from a limit has this much room.
constexpr auto kLimitRoom = std::chrono::milliseconds(10);

struct Outcome {
  platform::HttpResponse response;
  Clock::duration took{};
};

Outcome get_with_limits(const std::string& url) {
  platform::HttpSession session;
  platform::HttpTransfer transfer;
  transfer.url = url;
  transfer.limits = kLimits;
  Outcome outcome;
  const auto start = Clock::now();
  outcome.response = session.perform(transfer);
  outcome.took = Clock::now() - start;
  return outcome;
}

// How long a transfer took, for a failure's message.
std::string took_text(const Outcome& outcome) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(outcome.took);
  return "took " + std::to_string(ms.count()) + " ms";
}

std::string redirect_to(const std::string& url) {
  return "HTTP/1.1 302 Found\r\nLocation: " + url + "\r\nContent-Length: 0\r\n\r\n";
}

// An https address of a server that accepts connections and never says a word: the TLS
// handshake waits, so the connection never stands.
std::string never_standing_url(const RawTcpServer& server) {
  return "https://127.0.0.1:" + std::to_string(server.port()) + "/";
}

std::unique_ptr<RawTcpServer> make_server(RawBehaviour behaviour, bool tls,
                                          const test::TestCertificates& certs) {
  return tls ? std::make_unique<RawTcpServer>(behaviour, certs)
             : std::make_unique<RawTcpServer>(behaviour);
}

// Trusts the test CA while a test runs.
class TestCaTrusted : public ::testing::Test {
 protected:
  TestCaTrusted() { platform::set_extra_ca_file(certs_.ca_file()); }
  ~TestCaTrusted() override { platform::set_extra_ca_file(""); }

  test::TestCertificates certs_;
};
using RedirectLimitsTest = TestCaTrusted;
using SlowConnectionTest = TestCaTrusted;

// A TLS server behind a relay that connects on only 2 s after it took the transfer's
// connection, so that the handshake ends, and the connection stands, only after twice the 1 s
// stall limit, though within the 3 s connect limit. The stall limit counts from that moment:
// the server's prompt answer arrives. The server sends no session tickets and answers 300 ms
// after the request, so that no byte coming just after the handshake restarts the stall limit
// in place of the connection's standing.
TEST_F(SlowConnectionTest, TheStallLimitCountsFromWhenTheConnectionStands) {
  constexpr int kRelayDelayMs = 2000;
  RawTcpServer server(RawBehaviour::kRespond, certs_, /*session_tickets=*/false);
  server.set_responder([](const std::string&) {
    sleep_ms(300);
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  });
  test::DelayedRelay relay(server.port(), kRelayDelayMs);
  const Outcome outcome =
      get_with_limits("https://127.0.0.1:" + std::to_string(relay.port()) + "/");
  SCOPED_TRACE(took_text(outcome));
  EXPECT_TRUE(outcome.response.ok);
  EXPECT_EQ(outcome.response.body, "ok");
  EXPECT_EQ(outcome.response.status, 200);
  EXPECT_EQ(relay.connection_count(), 1);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_GE(outcome.took, std::chrono::milliseconds(kRelayDelayMs));
}

// Server A answers 302 to server B and keeps its connection open, quiet or writing a byte every
// 300 ms that the transfer never reads. B says nothing, or trickles its status line one byte
// every 250 ms (4 s, well past the 1 s stall limit) and then answers whole, or answers 302 back
// to A, which the transfer then asks over A's kept connection, where A trickles the same way
// while B's connection stays idle. Only the bytes of the connection that carries the current
// request restart the stall limit: a silent B ends the request about a second after its
// connection stands, well before the 12 s whole-transfer limit, whatever A writes; a trickled
// answer arrives, on the connection opened last or on the kept one. Over http to http, https to
// https and http to https, all at once.
TEST_F(RedirectLimitsTest, OnlyTheConnectionARedirectLedToRestartsTheStallLimit) {
  struct Scheme {
    const char* name;
    bool a_tls;
    bool b_tls;
  } schemes[] = {{"http to http", false, false},
                 {"https to https", true, true},
                 {"http to https", false, true}};
  enum class B { kSilent, kTrickles, kSendsBackToA };
  struct Case {
    const char* name;
    bool a_writes;
    B b;
  } cases[] = {{"A writes, B silent", true, B::kSilent},
               {"A quiet, B silent", false, B::kSilent},
               {"A writes, B trickles", true, B::kTrickles},
               {"A quiet, B trickles", false, B::kTrickles},
               {"A quiet, B sends back to A, which trickles", false, B::kSendsBackToA}};
  const std::vector<ScriptPiece> trickled_answer = {{"HTTP/1.1 200 OK\r\n", 250},
                                                    {"Content-Length: 2\r\n\r\nok"}};
  struct Run {
    std::string name;
    B b_does;
    std::unique_ptr<RawTcpServer> a;
    std::unique_ptr<RawTcpServer> b;
    Outcome outcome;
  };
  std::vector<Run> runs;
  for (const Scheme& scheme : schemes) {
    for (const Case& c : cases) {
      Run& run = runs.emplace_back();
      run.name = std::string(c.name) + ", " + scheme.name;
      run.b_does = c.b;
      run.a = make_server(RawBehaviour::kScript, scheme.a_tls, certs_);
      run.b = make_server(c.b == B::kSilent ? RawBehaviour::kSilent : RawBehaviour::kScript,
                          scheme.b_tls, certs_);
      std::vector<ScriptPiece> a_script = {{redirect_to(run.b->url("/b"))}};
      if (c.a_writes) a_script.push_back({std::string(60, 'x'), 300});
      if (c.b == B::kSendsBackToA) {
        run.b->set_script({{redirect_to(run.a->url("/back"))}});
        run.a->set_scripts({std::move(a_script), trickled_answer});
      } else {
        run.b->set_script(trickled_answer);
        run.a->set_script(std::move(a_script));
      }
    }
  }
  std::vector<std::thread> threads;
  for (Run& run : runs) {
    threads.emplace_back([&run] { run.outcome = get_with_limits(run.a->url("/a")); });
  }
  for (auto& thread : threads) thread.join();
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name + ", " + took_text(run.outcome));
    const bool back_to_a = run.b_does == B::kSendsBackToA;
    EXPECT_EQ(run.a->requests().size(), back_to_a ? 2u : 1u);
    EXPECT_EQ(run.b->requests().size(), 1u);
    EXPECT_EQ(run.a->connection_count(), 1);  // back to A: over the kept connection
    if (run.b_does != B::kSilent) {
      EXPECT_TRUE(run.outcome.response.ok);
      EXPECT_EQ(run.outcome.response.body, "ok");
      EXPECT_EQ(run.outcome.response.status, 200);
    } else {
      EXPECT_FALSE(run.outcome.response.ok);
      EXPECT_LT(run.outcome.took, kWellBeforeTotal);
    }
  }
}

// A connection that never stands, asked directly or reached through a redirect from http or
// https, ends the request at the 3 s connect limit, not at the 1 s stall limit, and well before
// the whole-transfer limit. After a 302 whose status line trickled in over 2 s, the connection
// the redirect leads to still has a whole connect limit of its own. All at once.
TEST_F(RedirectLimitsTest, EveryConnectionOfATransferHasTheConnectLimit) {
  struct Case {
    const char* name;
    bool redirect;
    bool a_tls;
    int trickle_ms;  // per byte of A's status line; 0: A answers at once
  } cases[] = {{"asked directly", false, false, 0},
               {"from http", true, false, 0},
               {"from https", true, true, 0},
               {"from http, after a trickled 302", true, false, 100}};
  const std::string status_line = "HTTP/1.1 302 Found\r\n";
  struct Run {
    std::string name;
    std::string url;
    std::chrono::milliseconds at_least{};
    std::unique_ptr<RawTcpServer> a;
    std::unique_ptr<RawTcpServer> never;
    Outcome outcome;
  };
  std::vector<Run> runs;
  for (const Case& c : cases) {
    Run& run = runs.emplace_back();
    run.name = c.name;
    run.never = std::make_unique<RawTcpServer>(RawBehaviour::kSilent);
    run.never->hold_connections_from(1);
    // The redirect's connection starts only once A's whole 302 has come.
    run.at_least = std::chrono::milliseconds(kLimits.connect_ms +
                                             c.trickle_ms * static_cast<long>(status_line.size()));
    run.url = never_standing_url(*run.never);
    if (c.redirect) {
      run.a = make_server(RawBehaviour::kScript, c.a_tls, certs_);
      const std::string redirect = redirect_to(run.url);
      if (c.trickle_ms > 0) {
        run.a->set_script({{status_line, c.trickle_ms}, {redirect.substr(status_line.size())}});
      } else {
        run.a->set_script({{redirect}});
      }
      run.url = run.a->url("/a");
    }
  }
  std::vector<std::thread> threads;
  for (Run& run : runs) {
    threads.emplace_back([&run] { run.outcome = get_with_limits(run.url); });
  }
  for (auto& thread : threads) thread.join();
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name + ", " + took_text(run.outcome));
    EXPECT_FALSE(run.outcome.response.ok);
    EXPECT_EQ(run.never->connection_count(), 1);
    EXPECT_GE(run.outcome.took, run.at_least - kLimitRoom);
    EXPECT_LT(run.outcome.took, kWellBeforeTotal);
  }
}

// The connection a redirect goes on over closes unanswered when the redirected request comes (as
// a server whose idle limit ran out just then), so the transfer makes a fresh one to the same
// server, whose TLS handshake then waits. The closed connection no longer counts as the one the
// transfer reads from: the fresh one has the connect limit, not the stall limit.
TEST_F(RedirectLimitsTest, AFreshConnectionAfterAClosedOneHasTheConnectLimit) {
  RawTcpServer server(RawBehaviour::kAnswerOnceThenClose, certs_);
  server.set_response(redirect_to("/next"));
  server.hold_connections_from(2);
  const Outcome outcome = get_with_limits(server.url("/start"));
  EXPECT_FALSE(outcome.response.ok);
  ASSERT_EQ(server.requests().size(), 2u);  // the redirect went on over the first connection
  EXPECT_EQ(server.connection_count(), 2);
  EXPECT_GE(outcome.took, std::chrono::milliseconds(kLimits.connect_ms) - kLimitRoom);
  EXPECT_LT(outcome.took, kWellBeforeTotal);
}

}  // namespace
}  // namespace quill::collector
