// Both versions: peers that never read hold back only their own sends.
#include <sys/resource.h>

#include <future>
#include <stop_token>
#include <thread>

#include "server_fixture.h"

namespace quill::iocp::testing {
namespace {

// How often the calling thread has given up the processor to wait.
long voluntary_switches() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

template <class Server>
class ServerBacklogTest : public ::testing::Test {};
using Versions = ::testing::Types<IocpServer, IocpServer2>;
TYPED_TEST_SUITE(ServerBacklogTest, Versions);

// Ping-pong on ten connections echoed by the workers; gives the round trips that came back
// byte-exact (a stalled echo ends a player at its client's read time-out).
int play_ping_pong(int port) {
  std::atomic<int> round_trips{0};
  std::vector<std::thread> players;
  for (int p = 0; p < 10; ++p) {
    players.emplace_back([&, p] {
      Client client(port);
      const std::string ball(1024, static_cast<char>('a' + p));
      for (int i = 0; i < 100; ++i) {
        if (!client.write_all(ball) || client.read_exactly(ball.size()) != ball) return;
        ++round_trips;
      }
    });
  }
  for (auto& player : players) player.join();
  return round_trips.load();
}

// Five peers that never read are sent to without pause by one thread, so that their sends
// keep meeting a full socket and a full back-log and wait. Ping-pong connections keep echoing,
// and sends to a connection that reads never wait behind a slow peer's send: not while the
// slow sends take their short back-log waits, and not while one of them is held up on its own
// connection for as long as this test holds that connection's lock.
TYPED_TEST(ServerBacklogTest, PingPongKeepsEchoingWhileFivePeersNeverRead) {
  using V = typename RecordingServer<TypeParam>::V;
  RecordingServer<TypeParam> s;
  s.workers = 3;
  ASSERT_GT(s.start(), 0);
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 5; ++i) slow.push_back(std::make_unique<Client>(s.port));
  s.accepted_slot(5);
  const auto slow_peers = s.log.of('a');
  // Both threads end on every way out: the flood when asked, the drain once it has read all or
  // its client's read time-out has passed.
  std::jthread flood([&](std::stop_token stop) {
    const std::string chunk(64 * 1024, 's');
    while (!stop.stop_requested()) {
      for (const auto& peer : slow_peers)
        s.server.send_to_connection(peer.slot, peer.socket, chunk);
    }
  });
  // The peers' socket buffers fill first, some megabytes each: the bound leaves a loaded
  // machine room for that.
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& peer : slow_peers) {
          if (s.server.get_pending_send_bytes(peer.slot) < 1'000'000) return false;
        }
        return true;
      },
      std::chrono::seconds(60)));

  Client reader(s.port);
  const int reader_slot = s.accepted_slot(6);
  const int reader_socket = s.accepted_socket(6);
  std::jthread drain([&] { reader.read_exactly(2 * 100 * 1024); });
  // Sends to the reader from a thread of their own: a send stuck behind a slow peer's cannot
  // hang the test.
  auto send_to_reader = [&] {
    return std::async(std::launch::async, [&] {
      int sent = 0;
      for (int i = 0; i < 100; ++i) {
        sent += s.server.send_to_connection(reader_slot, reader_socket, std::string(1024, 'r'));
      }
      return sent;
    });
  };

  auto sends = send_to_reader();
  EXPECT_EQ(play_ping_pong(s.port), 1000);
  ASSERT_EQ(sends.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(sends.get(), 100);

  auto& held = s.instance().load_connections()->at(slow_peers[0].slot)->lock;
  held.enter_section();  // the flood's next send to this peer waits for it
  sends = send_to_reader();
  const int round_trips = play_ping_pong(s.port);
  const bool sends_done = sends.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  held.leave_section();
  EXPECT_EQ(round_trips, 1000);
  EXPECT_TRUE(sends_done);
  EXPECT_EQ(sends.get(), 100);

  flood.request_stop();
  flood.join();
  drain.join();
  for (const auto& peer : slow_peers) {
    EXPECT_LE(s.server.get_pending_send_bytes(peer.slot), V::kSendBacklogLimit + 64 * 1024);
  }
}

// A send to a connection over its back-log limit gives false at once and posts nothing, with
// `pending` showing the count; at exactly the limit the send is posted. The count and the
// pending flag are set by hand, so no socket has to fill first. With the flag set, a send over
// the limit still does not take the 1 ms wait of a connection whose last send went pending:
// 2,000 such sends, which would sleep at least 2 s in all, end well within that.
TYPED_TEST(ServerBacklogTest, ASendOverTheBacklogLimitFailsAtOnceAndPostsNothing) {
  using V = typename RecordingServer<TypeParam>::V;
  RecordingServer<TypeParam> s;
  s.echo = false;
  ASSERT_GT(s.start(), 0);
  Client client(s.port);
  const int slot = s.accepted_slot();
  const int socket = s.accepted_socket();
  auto table = s.instance().load_connections();
  auto& connection = *table->at(slot);
  auto set_state = [&](std::int64_t bytes, int send_pending) {
    detail::ConnectionGuard guard(connection.lock);
    connection.pending_send_bytes = bytes;
    connection.send_pending = send_pending;
  };
  struct Case {
    std::int64_t pending;
    int send_pending;
    bool posted;
  };
  const std::int64_t limit = V::kSendBacklogLimit;
  for (Case c : {Case{limit + 1, 0, false}, Case{limit + 1, 1, false}, Case{limit, 0, true},
                 Case{limit, 1, true}}) {
    SCOPED_TRACE(::testing::Message() << c.pending << " pending, flag " << c.send_pending);
    set_state(c.pending, c.send_pending);
    int pending = -1;
    EXPECT_EQ(s.server.send_to_connection(slot, socket, "x", &pending), c.posted);
    EXPECT_EQ(pending, c.pending);
    if (c.posted) {
      EXPECT_EQ(client.read_exactly(1), "x");
      EXPECT_TRUE(eventually([&] { return s.server.get_pending_send_bytes(slot) == c.pending; }));
    } else {
      EXPECT_EQ(s.server.get_pending_send_bytes(slot), c.pending);
    }
  }

  // Refused at once: the sends wait for nothing. Each wait of a send would put the thread to
  // sleep, so the thread gives up the processor far less often than once a send.
  set_state(limit + 1, 1);
  const long sleeps_before = voluntary_switches();
  int refused = 0;
  for (int i = 0; i < 2000; ++i) refused += !s.server.send_to_connection(slot, socket, "x");
  EXPECT_EQ(refused, 2000);
  EXPECT_LT(voluntary_switches() - sleeps_before, 1000);

  // Nothing refused reached the peer: the next byte it reads is the one sent after the count
  // fell back.
  set_state(0, 0);
  ASSERT_TRUE(s.server.send_to_connection(slot, socket, "y"));
  EXPECT_EQ(client.read_exactly(1), "y");
}

}  // namespace
}  // namespace quill::iocp::testing
