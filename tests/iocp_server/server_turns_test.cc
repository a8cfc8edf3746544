// Both versions: the orders the turns of one object exist for. A handler waiting for its
// object's turn gives up once its run ends, whether a plain thread's restart or a failing start
// holds the turn; a plain thread's stop waits for a restart under way and stops the server it
// gave; a handler that stopped its own server still stops another object's; and a handler
// reaches nothing through a copy that names another start.
#include <sys/types.h>
#include <unistd.h>

#include <future>
#include <optional>

#include "iocp_server/server_gate.h"
#include "platform/iocp/threads.h"
#include "server_fixture.h"

namespace quill::iocp::testing {
namespace {

using namespace std::chrono_literals;

template <class Server>
class ServerTurnsTest : public FreshModuleTest<Server> {};
TYPED_TEST_SUITE(ServerTurnsTest, Versions);

// Waits until at least `calls` calls are in the module and the thread `tid`, which made the last
// of them, sleeps: it waits for an object's turn.
bool waits_for_turn(const std::atomic<pid_t>& tid, int calls) {
  return eventually([&] {
    return detail::calls_in_flight() >= calls && tid.load() != 0 && thread_sleeping(tid.load());
  });
}

// Run 1's handler stops or starts its object while a plain thread's restart of the object holds
// the turn, its first-step stop not yet past its first wait (the test holds the entry's lock,
// which that stop takes next). That stop ends run 1: the handler gives up waiting and gets its
// default, its start starts nothing, and the restart returns with the object's next server.
// While the test holds the entry's lock, a worker that re-arms a slot after a close waits for
// it too: only the test's client reaches the server (it listens on this process's address), so
// no close comes, and the workers stay free for the client's receive.
TYPED_TEST(ServerTurnsTest, AHandlerWaitingForTheTurnGivesUpOnceARestartEndsItsRun) {
  for (const bool handler_starts : {false, true}) {
    SCOPED_TRACE(handler_starts ? "the handler starts its object" : "the handler stops its object");
    const std::vector<int> ports = free_ports(2);  // the restart's, the handler's start's
    std::atomic<pid_t> handler{0};
    std::atomic<int> handler_result{-1};
    RecordingServer<TypeParam> s;
    s.receive_hook = [&](int, int, int) {
      handler = gettid();
      handler_result = handler_starts ? start_on(s.server, ports[1]) : s.server.stop_server();
      return true;
    };
    ASSERT_GT(s.start(), 0);
    Client client(s.port);
    s.accepted_slot();
    std::future<int> restart;
    {
      ServerLockGuard entry(s.instance().lock);
      restart = std::async(std::launch::async, [&] { return start_on(s.server, ports[0]); });
      // The restart's start and its first-step stop.
      EXPECT_TRUE(eventually([] { return detail::calls_in_flight() >= 2; }));
      EXPECT_TRUE(client.write_all("go"));
      EXPECT_TRUE(waits_for_turn(handler, 3));
    }
    finish_or_fail(restart, 60s, "the restart");
    const int restarted = restart.get();
    EXPECT_EQ(handler_result.load(), 0);
    EXPECT_FALSE(listens_here(ports[1]));
    ASSERT_GT(restarted, 0);
    EXPECT_EQ(s.server.instance_number.load(), restarted);
    EXPECT_TRUE(accepts_connections(ports[0]));
    EXPECT_TRUE(s.server.stop_server());
    EXPECT_FALSE(listens_here(ports[0]));
  }
}

// The sequence that starved the test above: while the test holds the entry's lock, two other
// clients connect to 127.0.0.1 at the server's port and leave at once. A worker re-arming a
// slot after a close would wait for that lock, so two such closes would leave no worker for the
// test's client. Listening on this process's own address, the server never sees them.
TYPED_TEST(ServerTurnsTest, StrayClientsOf127001DuringTheEntryHoldLeaveTheWorkersToTheTestsClient) {
  RecordingServer<TypeParam> s;  // 2 workers, echoing
  ASSERT_GT(s.start(), 0);
  Client client(s.port);
  s.accepted_slot();
  {
    ServerLockGuard entry(s.instance().lock);
    for (int i = 0; i < 2; ++i) {
      quill::testing::LoopbackClient stray(s.port);  // to 127.0.0.1, closed at once
      EXPECT_FALSE(stray.connected());
    }
    ASSERT_TRUE(client.write_all("ping"));
    EXPECT_EQ(client.read_exactly(4), "ping");
  }
  EXPECT_EQ(s.log.count('a'), 1);
  EXPECT_EQ(s.log.count('c'), 0);
}

// The last of a start's workers cannot be started. Before that spawn fails, a client connects
// and its accept handler, on a worker already started, stops the object: it waits for the turn,
// which the failing start holds. The failed start ends its run, so the handler gives up (false)
// and the start, which waits for its workers, returns 0.
TYPED_TEST(ServerTurnsTest, AHandlerWaitingForTheTurnGivesUpOnceTheStartHoldingItFails) {
  std::atomic<pid_t> handler{0};
  std::atomic<int> handler_result{-1};
  std::atomic<bool> handler_waited{false};
  std::optional<Client> client;
  RecordingServer<TypeParam> s;
  s.workers = 4;
  s.port = probe_free_port();
  s.accept_hook = [&](int, int) {
    handler = gettid();
    handler_result = s.server.stop_server();
  };
  platform::fail_thread_spawn_for_testing(s.workers, [&] {
    client.emplace(s.port);
    handler_waited = waits_for_turn(handler, 2);  // the start's call and the handler's
  });
  auto started = std::async(std::launch::async, [&] { return s.start_on_port(100, 0, 0, false); });
  finish_or_fail(started, 60s, "the failing start");
  platform::fail_thread_spawn_for_testing(0);
  EXPECT_EQ(started.get(), 0);
  EXPECT_TRUE(handler_waited.load());
  EXPECT_EQ(handler_result.load(), 0);
  EXPECT_FALSE(listens_here(s.port));
  EXPECT_TRUE(s.server.stop_server());  // frees the entry the failed start kept
}

// A plain thread stops the object while another plain thread's restart of it is in its
// first-step stop: the stop waits for the restart, then stops the server the restart gave.
TYPED_TEST(ServerTurnsTest, AStopDuringARestartStopsTheServerTheRestartGave) {
  const std::vector<int> ports = free_ports(2);
  TypeParam server;
  ASSERT_GT(start_on(server, ports[0]), 0);
  auto restart = std::async(std::launch::async, [&] { return start_on(server, ports[1]); });
  // The restart's start and its first-step stop.
  EXPECT_TRUE(eventually([] { return detail::calls_in_flight() >= 2; }));
  auto stop = std::async(std::launch::async, [&] { return server.stop_server(); });
  finish_or_fail(restart, 60s, "the restart");
  finish_or_fail(stop, 60s, "the stop");
  EXPECT_GT(restart.get(), 0);
  EXPECT_TRUE(stop.get());
  EXPECT_FALSE(listens_here(ports[1]));
  EXPECT_FALSE(listens_here(ports[0]));
}

// A handler stops its own server, then another object's: its run has ended, but that is no
// reason to give up the other object's turn, so the other server stops too.
TYPED_TEST(ServerTurnsTest, AHandlerThatStoppedItsServerStillStopsAnotherObjectsServer) {
  const int other_port = probe_free_port();
  TypeParam other;
  ASSERT_GT(start_on(other, other_port), 0);
  std::atomic<int> own{-1};
  std::atomic<int> others{-1};
  RecordingServer<TypeParam> s;
  s.receive_hook = [&](int, int, int) {
    own = s.server.stop_server();
    others = other.stop_server();
    return true;
  };
  ASSERT_GT(s.start(), 0);
  Client client(s.port);
  s.accepted_slot();
  ASSERT_TRUE(client.write_all("stop"));
  ASSERT_TRUE(eventually([&] { return others.load() != -1; }, 60s));
  EXPECT_EQ(own.load(), 1);
  EXPECT_EQ(others.load(), 1);
  EXPECT_FALSE(listens_here(other_port));
}

// A handler of the object's run reaches nothing through a copy that names another start: a
// copy made during run 1 when the object is started again (run 2), or a copy made before the
// object's first start and started apart, with a client of its own. On the copy's client slot
// (or slot 1), its getter and send give their defaults, and its stop gives false; a copy naming
// run 1's server starts nothing either. A started copy still serves, and a plain thread's stop
// stops it.
TYPED_TEST(ServerTurnsTest, AHandlerReachesNothingThroughACopyNamingAnotherStart) {
  for (const bool started_apart : {false, true}) {
    SCOPED_TRACE(started_apart ? "a copy started apart" : "a copy naming an earlier run");
    const int copy_port = probe_free_port();
    std::optional<TypeParam> copy;
    std::optional<Client> copy_client;
    // The copy's client, as its accept gave it; shared with the copy's handler, which may
    // outlive the test should the test end before the copy is stopped.
    struct Accepted {
      std::atomic<int> slot{0};
      std::atomic<int> socket{0};
    };
    const auto copy_accepted = std::make_shared<Accepted>();
    std::atomic<int> state{-1};
    std::atomic<int> sent{-1};
    std::atomic<int> stopped{-1};
    std::atomic<int> started{-1};
    RecordingServer<TypeParam> s;
    s.receive_hook = [&](int, int, int) {
      const int slot = started_apart ? copy_accepted->slot.load() : 1;
      state = copy->get_connection_state(slot);
      sent = copy->send_to_connection(slot, copy_accepted->socket.load(), "x");
      stopped = copy->stop_server();
      started = started_apart ? 0 : start_on(*copy, copy_port);
      return true;
    };
    if (started_apart) {
      copy.emplace(s.server);
      // The copy's first event is its client's accept.
      Event4 on_event = [accepted = copy_accepted](int slot, int socket, int, int) {
        if (accepted->slot.load() == 0) {
          accepted->socket = socket;
          accepted->slot = slot;
        }
        return 0;
      };
      ASSERT_GT(start_on(*copy, copy_port, on_event), 0);
      copy_client.emplace(copy_port);
      ASSERT_TRUE(eventually([&] { return copy_accepted->slot.load() != 0; }));
      ASSERT_GT(s.start(), 0);
    } else {
      ASSERT_GT(s.start(), 0);
      copy.emplace(s.server);
      ASSERT_GT(s.start(), 0);  // run 2, on another port
    }
    Client client(s.port);
    s.accepted_slot();
    ASSERT_TRUE(client.write_all("copy"));
    ASSERT_TRUE(eventually([&] { return started.load() != -1; }, 60s));
    EXPECT_EQ(state.load(), 0);
    EXPECT_EQ(sent.load(), 0);
    EXPECT_EQ(stopped.load(), 0);
    EXPECT_EQ(started.load(), 0);
    EXPECT_TRUE(accepts_connections(s.port));
    if (started_apart) {
      EXPECT_TRUE(accepts_connections(copy_port));
      EXPECT_TRUE(copy->stop_server());
    }
    EXPECT_FALSE(listens_here(copy_port));
  }
}

}  // namespace
}  // namespace quill::iocp::testing
