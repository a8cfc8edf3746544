// Both versions: the exit routine, start-up and stops in the orders that are easy to get wrong.
// An exit routine called again, or after a start-up, while a handler that ran one is still in
// its event; an exit routine facing a run whose entry another start took; a start-up while a
// handler that stopped its own server is still in its event; a stop waiting for a run
// whose handler then runs the exit routine; a stop refused while the exit routine waits; a
// stop that meets a stop under way; exit routines while calls leave and sends allocate, in a
// loop for the thread sanitizer; and the fixture's start when its probed port is taken.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>

#include "iocp_server/server_gate.h"
#include "server_fixture.h"

namespace quill::iocp::testing {
namespace {

using namespace std::chrono_literals;

template <class Server>
class ServerGapsTest : public FreshModuleTest<Server> {};
TYPED_TEST_SUITE(ServerGapsTest, Versions);

// A handler that ran the exit routine stays in its event. An exit routine called again before
// the next start-up returns at once, without waiting for that handler, and frees nothing. After
// the start-up, the handler's run counts again: a later exit routine waits for it.
TYPED_TEST(ServerGapsTest, AnExitRoutineAfterAHandlersExitReturnsAtOnceThenWaitsAfterStartUp) {
  using V = typename TestFixture::V;
  std::atomic<bool> handler_exited{false};
  std::atomic<bool> handler_returned{false};
  RecordingServer<TypeParam> s;
  s.receive_hook = [&](int, int, int) {
    free_server_module();
    handler_exited = true;
    s.hold_event();
    handler_returned = true;
    return true;
  };
  ASSERT_GT(s.start(), 0);
  Client client(s.port);
  s.accepted_slot();
  const auto run = s.instance().run_threads;
  ASSERT_TRUE(client.write_all("quit"));
  ASSERT_TRUE(eventually([&] { return handler_exited.load(); }, 60s));

  // Before the start-up: at once, while the handler is still in its event.
  auto again = std::async(std::launch::async, [] { free_server_module(); });
  const bool again_returned = again.wait_for(20s) == std::future_status::ready;
  EXPECT_TRUE(again_returned) << "the exit routine called again waited for the handler";
  EXPECT_FALSE(handler_returned.load());
  // What the first exit routine kept for the handler's run is still there.
  EXPECT_NE(module_globals<V>().context_heap_lock.section_handle, 0u);
  if (!again_returned) {
    s.release_events();
    again.wait();
    init_server_module();
    return;
  }

  // After the start-up: the next exit routine waits until the handler has returned.
  init_server_module();
  auto later = std::async(std::launch::async, [&] {
    free_server_module();
    return handler_returned.load();
  });
  // Room for an exit routine that does not wait to come back.
  const bool returned_early = later.wait_for(3s) == std::future_status::ready;
  s.release_events();
  finish_or_fail(later, 60s, "the exit routine after the start-up");
  EXPECT_FALSE(returned_early);
  EXPECT_TRUE(later.get()) << "the exit routine returned before the handler";
  EXPECT_TRUE(eventually([&] { return !run->threads_running(); }));
}

// Run 1's handler is held in its event. Another handler restarts the object (run 2); a later
// start then takes run 1's entry: run 2's own start when run 1's entry was past its reuse
// delay by then, else a start of the object (run 3) once it is. The exit routine must still
// wait for run 1's held handler, which no entry names any more.
TYPED_TEST(ServerGapsTest, TheExitRoutineWaitsForAHandlerOfARunWhoseEntryALaterStartTook) {
  std::atomic<bool> held{false};
  std::atomic<bool> held_returned{false};
  std::atomic<int> held_connected{-1};
  std::atomic<int> restarted{-1};
  RecordingServer<TypeParam> s;
  s.receive_hook = [&](int, int bytes, int) {
    if (bytes == 4) {  // "hold"
      held = true;
      s.hold_event();
      // Reaches the tables (freed, should the exit routine not have waited).
      held_connected = s.server.get_connected_count();
      held_returned = true;
    } else {  // "restart"
      restarted = start_on(s.server, probe_free_port());
    }
    return true;
  };
  const int first = s.start();
  ASSERT_GT(first, 0);
  const std::int64_t first_started = detail::steady_now_ns();  // after run 1 took its entry
  Client holder(s.port);
  s.accepted_slot(1);
  Client restarter(s.port);
  s.accepted_slot(2);
  ASSERT_TRUE(holder.write_all("hold"));
  ASSERT_TRUE(eventually([&] { return held.load(); }));
  ASSERT_TRUE(restarter.write_all("restart!"));
  ASSERT_TRUE(eventually([&] { return restarted.load() != -1; }, 60s));
  ASSERT_GT(restarted.load(), 0);
  if (restarted.load() != first) {
    // Past the reuse delay of run 1's entry: the first free entry in table order is that one.
    ASSERT_TRUE(eventually([&] { return detail::whole_seconds_since(first_started) > 5; }, 60s));
    ASSERT_EQ(start_on(s.server, probe_free_port()), first);
  }

  auto exit = std::async(std::launch::async, [&] {
    free_server_module();
    return held_returned.load();
  });
  const bool returned_early = exit.wait_for(3s) == std::future_status::ready;
  s.release_events();
  finish_or_fail(exit, 60s, "the exit routine");
  EXPECT_FALSE(returned_early);
  EXPECT_TRUE(exit.get()) << "the exit routine returned before run 1's handler";
  EXPECT_TRUE(eventually([&] { return held_returned.load(); }));
  EXPECT_EQ(held_connected.load(), 0);
}

// A handler stops its own server and stays in its event: a worker's close event, or the
// monitor's timeout event. A second start-up replaces the tables meanwhile. Once the handler
// returns, its thread goes on with its run's entry, which the start-up must have kept. After the
// start-up the handler's calls on its object give their defaults, and a fresh object starts and
// stops.
TYPED_TEST(ServerGapsTest, AStartUpKeepsTheEntryOfAStoppedRunWhoseHandlerIsStillInItsEvent) {
  using V = typename TestFixture::V;
  for (const bool in_timeout : {false, true}) {
    SCOPED_TRACE(in_timeout ? "the monitor's timeout event" : "a worker's close event");
    const std::vector<int> ports = free_ports(2);  // the handler's late start's, the fresh one's
    std::atomic<bool> handled{false};
    std::atomic<int> stopped{-1};
    std::atomic<int> state_after{-1};
    std::atomic<int> start_after{-1};
    std::atomic<int> stop_after{-1};
    RecordingServer<TypeParam> s;
    auto handler = [&](int slot) {
      if (handled.exchange(true)) return;
      stopped = s.server.stop_server();
      s.hold_event();
      state_after = s.server.get_connection_state(slot);
      start_after = start_on(s.server, ports[0]);
      stop_after = s.server.stop_server();
    };
    if (in_timeout) {
      s.timeout_hook = handler;
      ASSERT_GT(s.start(100, -5, 0, true), 0);  // a timeout of -5 s: idle at once
    } else {
      s.close_hook = [handler](int slot, int) { handler(slot); };
      ASSERT_GT(s.start(), 0);
    }
    const auto run = s.instance().run_threads;
    const ServerInstance<V>* const entry = &s.instance();
    std::optional<Client> client(std::in_place, s.port);
    s.accepted_slot();
    if (!in_timeout) client.reset();  // its close event
    ASSERT_TRUE(eventually([&] { return stopped.load() != -1; }, 60s));
    EXPECT_EQ(stopped.load(), 1);

    const std::size_t retired = retired_count<V>();
    init_server_module();
    ASSERT_EQ(retired_count<V>(), retired + 1);
    {
      ModuleGlobals<V>& g = module_globals<V>();
      std::scoped_lock entries(g.entries_mutex);
      EXPECT_EQ(g.retired_instances.back().get(), entry) << "the run's own entry is kept";
    }
    s.release_events();
    ASSERT_TRUE(eventually([&] { return stop_after.load() != -1; }, 60s));
    EXPECT_TRUE(eventually([&] { return !run->threads_running(); }));
    EXPECT_EQ(state_after.load(), 0);
    EXPECT_EQ(start_after.load(), 0);
    EXPECT_EQ(stop_after.load(), 0);
    EXPECT_FALSE(listens_here(ports[0]));

    TypeParam fresh;
    ASSERT_GT(start_on(fresh, ports[1]), 0);
    EXPECT_TRUE(accepts_connections(ports[1]));
    EXPECT_TRUE(fresh.stop_server());
    EXPECT_FALSE(listens_here(ports[1]));
  }
}

// A plain thread's stop is already waiting for the run's threads when a handler of that run,
// held in its event, runs the exit routine. The exit routine waits for the stop's call, the
// stop for the handler: entering the exit routine must end the stop's wait.
TYPED_TEST(ServerGapsTest, AStopWaitingForARunWhoseHandlerThenRunsTheExitRoutineReturns) {
  std::atomic<bool> handler_started{false};
  std::atomic<bool> exit_returned{false};
  RecordingServer<TypeParam> s;
  s.workers = 1;  // the held handler's worker and the monitor: no other thread of the run
  s.receive_hook = [&](int, int, int) {
    handler_started = true;
    s.hold_event();
    free_server_module();
    exit_returned = true;
    return true;
  };
  ASSERT_GT(s.start(), 0);
  Client client(s.port);
  s.accepted_slot();
  const auto run = s.instance().run_threads;
  ASSERT_TRUE(client.write_all("quit"));
  ASSERT_TRUE(eventually([&] { return handler_started.load(); }));
  auto stop = std::async(std::launch::async, [&] { return s.server.stop_server(); });
  ASSERT_TRUE(eventually([&] { return s.stop_began(); }));
  // The stop closes the connections, pauses a second and then waits for the run's threads; by
  // then the monitor has ended, so only the handler's thread is left to wait for.
  ASSERT_TRUE(client.sees_end());
  std::this_thread::sleep_for(3s);
  s.release_events();
  finish_or_fail(stop, 60s, "the stop waiting for the run");
  EXPECT_TRUE(stop.get());
  EXPECT_TRUE(eventually([&] { return exit_returned.load(); }, 60s));
  EXPECT_TRUE(eventually([&] { return !run->threads_running(); }));
  EXPECT_FALSE(listens_here(s.port));
}

// The exit routine waits for a stop of server A, which waits for A's held handler. A stop of
// server B called meanwhile is refused: false at once, and B still serves; the exit routine
// stops B later.
TYPED_TEST(ServerGapsTest, AStopCalledWhileTheExitRoutineWaitsIsRefusedAndStopsNothing) {
  std::atomic<bool> held{false};
  RecordingServer<TypeParam> a;
  RecordingServer<TypeParam> b;
  a.receive_hook = [&](int, int, int) {
    held = true;
    a.hold_event();
    return true;
  };
  ASSERT_GT(a.start(), 0);
  ASSERT_GT(b.start(), 0);
  Client client(a.port);
  a.accepted_slot();
  ASSERT_TRUE(client.write_all("hold"));
  ASSERT_TRUE(eventually([&] { return held.load(); }));
  auto stop_a = std::async(std::launch::async, [&] { return a.server.stop_server(); });
  ASSERT_TRUE(eventually([&] { return a.stop_began(); }));
  auto exit = std::async(std::launch::async, [] { free_server_module(); });
  ASSERT_TRUE(eventually([] { return detail::module_closing(); }));

  auto stop_b = std::async(std::launch::async, [&] { return b.server.stop_server(); });
  const bool b_returned = stop_b.wait_for(20s) == std::future_status::ready;
  EXPECT_TRUE(b_returned);
  // The exit routine still waits for A's stop (A's handler is held): B was not stopped by it.
  EXPECT_TRUE(accepts_connections(b.port));
  a.release_events();
  finish_or_fail(stop_b, 60s, "the refused stop");
  EXPECT_FALSE(stop_b.get());
  finish_or_fail(stop_a, 60s, "the stop of A");
  finish_or_fail(exit, 60s, "the exit routine");
  EXPECT_TRUE(stop_a.get());
  EXPECT_FALSE(listens_here(b.port));
}

// Two plain threads stop the same server, the second after the first has begun: the second
// returns (false) only once the first has released the entry (its heap and slots), not as soon
// as the server's threads have ended.
TYPED_TEST(ServerGapsTest, ASecondStopReturnsOnlyOnceTheStopUnderWayReleasedTheEntry) {
  RecordingServer<TypeParam> s;
  ASSERT_GT(s.start(), 0);
  {
    Client client(s.port);
    s.accepted_slot();
  }
  auto entry_released = [&] {
    auto& instance = s.instance();
    ServerLockGuard guard(instance.lock);
    return instance.heap == 0 && instance.load_connections()->slots.empty();
  };
  ASSERT_FALSE(entry_released());
  auto first = std::async(std::launch::async, [&] { return s.server.stop_server(); });
  ASSERT_TRUE(eventually([&] { return s.stop_began(); }));
  auto second = std::async(std::launch::async, [&] {
    const bool result = s.server.stop_server();
    return std::make_pair(result, entry_released());
  });
  finish_or_fail(second, 60s, "the second stop");
  finish_or_fail(first, 60s, "the first stop");
  const auto [second_result, released_when_second_returned] = second.get();
  EXPECT_FALSE(second_result);
  EXPECT_TRUE(released_when_second_returned);
  EXPECT_TRUE(first.get());
}

// A stress loop for the thread sanitizer, bounded in count and time. Each round a server runs
// with a client that drains what it is sent, one plain thread sends to it (each send allocates,
// as the back-log never fills) and two call a getter, while the exit routine runs: the last
// call to leave must wake the exit routine (a lost wake-up hangs it), and a send must be done
// with the entry and the module's globals before the exit routine frees them.
TYPED_TEST(ServerGapsTest, ExitRoutinesWhileSendsAndCallsLeave) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  int rounds = 0;
  for (; rounds < 20 && std::chrono::steady_clock::now() < end; ++rounds) {
    SCOPED_TRACE(rounds);
    RecordingServer<TypeParam> s;
    s.echo = false;
    ASSERT_GT(s.start(), 0);
    Client client(s.port);
    const int slot = s.accepted_slot();
    const int socket = s.accepted_socket();
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::thread drain([&] {
      while (client.read_exactly(512).size() == 512) {
      }
    });
    std::vector<std::thread> callers;
    for (int n = 0; n < 3; ++n) {
      callers.emplace_back([&, n] {
        const std::string data(512, 'x');
        while (!done.load()) {
          if (n == 0) {
            sent += s.server.send_to_connection(slot, socket, data);
          } else {
            s.server.get_connected_count();
          }
        }
      });
    }
    EXPECT_TRUE(eventually([&] { return sent.load() >= 10; }));
    auto exit = std::async(std::launch::async, [] { free_server_module(); });
    finish_or_fail(exit, 30s, "the exit routine with calls leaving");
    done = true;
    for (auto& caller : callers) caller.join();
    drain.join();  // the exit routine closed the connection
    init_server_module();
  }
  EXPECT_GT(rounds, 0);
}

// A client of a test running beside this one takes the probed port as its local port before
// the server binds it: the fixture's start tries another port on the same entry, and the server
// serves there.
TYPED_TEST(ServerGapsTest, AStartWhoseProbedPortIsTakenMeanwhileTriesAnother) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  int taker = -1;
  int taken_port = 0;
  RecordingServer<TypeParam> s;
  s.port_probed_hook = [&](int port) {
    if (taker >= 0) return;
    taken_port = port;
    taker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = htonl(own_address_value());
    EXPECT_EQ(::bind(taker, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    EXPECT_EQ(::connect(taker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  };
  const int number = s.start();
  EXPECT_EQ(number, 1) << "the second attempt takes the entry the first one freed";
  EXPECT_NE(s.port, taken_port);
  if (number > 0) {
    Client client(s.port);
    ASSERT_TRUE(client.write_all("ping"));
    EXPECT_EQ(client.read_exactly(4), "ping");
  }
  ::close(taker);
  ::close(listener);
}

}  // namespace
}  // namespace quill::iocp::testing
