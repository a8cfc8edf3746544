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
  sleep_ms(1500);
  EXPECT_FALSE(call.done());
  EXPECT_EQ(call.join(), "|done");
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
  sleep_ms(1500);
  EXPECT_FALSE(call.done());
  EXPECT_EQ(call.join(), "|done");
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

}  // namespace
}  // namespace quill::collector
