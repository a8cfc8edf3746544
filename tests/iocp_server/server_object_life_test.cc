// Both versions: the life of one server object. A run has ended once a stop of it has cleared
// its entry, so a handler still in its event reaches nothing of the object and starts nothing;
// starts and stops of one object from several threads leave only the object's own server; the
// module lets go of a run's handlers only outside its calls, turns and start-ups, so state they
// captured may run the exit routine from its destructor.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <optional>

#include "iocp_server/server_gate.h"
#include "server_fixture.h"

namespace quill::iocp::testing {
namespace {

using namespace std::chrono_literals;

template <class Server>
class ServerObjectLifeTest : public FreshModuleTest<Server> {};
TYPED_TEST_SUITE(ServerObjectLifeTest, Versions);

// A "stop" handler stops the server. A plain thread then starts the object: its first-step stop
// waits for the run's threads, among them a handler still in its event. That handler, now of
// an ended run, starts the object: it starts nothing, the plain thread's start takes its entry,
// and the object's stop leaves no port listening.
TYPED_TEST(ServerObjectLifeTest, AHandlerOfAStoppedRunStartsNothingWhileAStartWaitsForIt) {
  const std::vector<int> ports = free_ports(2);
  const int main_port = ports[0];
  const int late_port = ports[1];
  std::atomic<bool> held{false};
  std::atomic<int> late_result{-1};
  std::atomic<bool> late_returned{false};
  RecordingServer<TypeParam> s;
  s.receive_hook = [&](int slot, int bytes, int socket) {
    const std::string data = s.server.read_received_data(slot, bytes, socket);
    if (data == "stop") {
      s.server.stop_server();
    } else if (data == "hold") {
      held = true;
      s.hold_event();
      late_result = start_on(s.server, late_port);
      late_returned = true;
    }
    return true;
  };
  ASSERT_GT(s.start(), 0);
  const auto first_run = s.instance().run_threads;
  Client holder(s.port);
  s.accepted_slot(1);
  Client stopper(s.port);
  s.accepted_slot(2);
  ASSERT_TRUE(holder.write_all("hold"));
  ASSERT_TRUE(eventually([&] { return held.load(); }));
  ASSERT_TRUE(stopper.write_all("stop"));
  ASSERT_TRUE(eventually([&] { return s.stop_began(); }));
  std::promise<int> main_started;
  std::jthread main_thread([&] { main_started.set_value(start_on(s.server, main_port)); });
  // On every way out the held handler is let go before the start waiting for it is joined.
  const OnScopeExit release([&] { s.release_events(); });
  // The start is in its first-step stop, waiting for the run's threads.
  ASSERT_TRUE(eventually([&] { return first_run->waiters() >= 1; }, 30s));
  s.release_events();
  ASSERT_TRUE(eventually([&] { return late_returned.load(); }, 30s));
  main_thread.join();
  const int main_number = main_started.get_future().get();
  EXPECT_EQ(late_result.load(), 0);
  EXPECT_FALSE(listens_here(late_port));
  ASSERT_GT(main_number, 0);
  EXPECT_EQ(s.server.instance_number.load(), main_number);
  EXPECT_TRUE(accepts_connections(main_port));
  EXPECT_TRUE(s.server.stop_server());
  EXPECT_FALSE(listens_here(main_port));
  EXPECT_FALSE(listens_here(late_port));
}

// A "quit" handler runs the exit routine; the module is set up again; the handler, still in
// its event, starts the object: it starts nothing.
TYPED_TEST(ServerObjectLifeTest, AHandlerThatRanTheExitRoutineStartsNothingAfterStartUp) {
  const int late_port = probe_free_port();
  std::atomic<bool> exited{false};
  std::atomic<int> late_result{-1};
  std::atomic<bool> late_returned{false};
  RecordingServer<TypeParam> s;
  s.receive_hook = [&](int, int, int) {
    free_server_module();
    exited = true;
    s.hold_event();
    late_result = start_on(s.server, late_port);
    late_returned = true;
    return true;
  };
  ASSERT_GT(s.start(), 0);
  Client client(s.port);
  s.accepted_slot();
  ASSERT_TRUE(client.write_all("quit"));
  ASSERT_TRUE(eventually([&] { return exited.load(); }, 30s));
  init_server_module();
  s.release_events();
  ASSERT_TRUE(eventually([&] { return late_returned.load(); }, 30s));
  EXPECT_EQ(late_result.load(), 0);
  EXPECT_FALSE(listens_here(late_port));
}

// A handler stops its own server, then calls methods through the object or a copy of it: the
// run has ended, so they give their defaults and start nothing.
TYPED_TEST(ServerObjectLifeTest, AHandlerThatStoppedItsServerGetsDefaultsAndStartsNothing) {
  for (const bool through_copy : {false, true}) {
    SCOPED_TRACE(through_copy ? "through a copy" : "through the object");
    const int late_port = probe_free_port();
    std::optional<TypeParam> copy;
    std::atomic<int> stopped{-1};
    std::atomic<int> connected{-1};
    std::atomic<int> restarted{-1};
    std::atomic<bool> returned{false};
    RecordingServer<TypeParam> s;
    s.receive_hook = [&](int, int, int) {
      TypeParam& target = through_copy ? *copy : s.server;
      stopped = s.server.stop_server();
      connected = target.get_connected_count();
      restarted = start_on(target, late_port);
      returned = true;
      return true;
    };
    ASSERT_GT(s.start(), 0);
    copy.emplace(s.server);
    Client client(s.port);
    s.accepted_slot();
    // The count is the monitor's last pass: the client is counted once a pass has seen it.
    ASSERT_TRUE(eventually([&] { return s.server.get_connected_count() == 1; }));
    ASSERT_TRUE(client.write_all("stop"));
    ASSERT_TRUE(eventually([&] { return returned.load(); }, 30s));
    EXPECT_EQ(stopped.load(), 1);
    EXPECT_EQ(connected.load(), 0);
    EXPECT_EQ(restarted.load(), 0);
    EXPECT_FALSE(listens_here(late_port));
  }
}

// Several plain threads start one object at once, with or without a stop of it among them:
// each start gives its own entry's number (the same entry again once past its reuse delay), and
// afterwards at most the object's own server runs (exactly it without the stop); the object's stop
// then leaves no port listening.
TYPED_TEST(ServerObjectLifeTest, StartsFromSeveralThreadsLeaveOnlyTheObjectsOwnServer) {
  for (const bool with_stop : {false, true}) {
    SCOPED_TRACE(with_stop ? "two starts and a stop" : "two starts");
    constexpr int kStarts = 2;
    const std::vector<int> ports = free_ports(kStarts);
    TypeParam server;
    std::vector<int> numbers(kStarts, -1);
    std::latch ready(kStarts + (with_stop ? 1 : 0));
    std::vector<std::thread> threads;
    for (int i = 0; i < kStarts; ++i) {
      threads.emplace_back([&, i] {
        ready.arrive_and_wait();
        numbers[i] = start_on(server, ports[i]);
      });
    }
    if (with_stop) {
      threads.emplace_back([&] {
        ready.arrive_and_wait();
        server.stop_server();
      });
    }
    for (auto& thread : threads) thread.join();
    int running = 0;
    for (int i = 0; i < kStarts; ++i) {
      EXPECT_GT(numbers[i], 0) << "start " << i;
      if (listens_here(ports[i])) {
        ++running;
        EXPECT_EQ(numbers[i], server.instance_number.load()) << "start " << i;
      }
    }
    if (with_stop) {
      EXPECT_LE(running, 1);
    } else {
      EXPECT_EQ(running, 1);
    }
    server.stop_server();
    for (int port : ports) EXPECT_FALSE(listens_here(port)) << "port " << port;
  }
}

// Shared state captured by a run's handlers; its destructor runs the exit routine.
struct Session {
  std::atomic<bool>* gone;
  std::atomic<bool>* exit_returned;
  ~Session() {
    *gone = true;
    free_server_module();
    *exit_returned = true;
  }
};

// Runs `step` on its own thread; the process fails if it does not return within a generous
// bound (a step that hangs leaves the module held).
bool returns(const std::function<void()>& step) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([step, done] {
    step();
    done->set_value();
  }).detach();
  finish_or_fail(finished, 60s, "the step");
  return true;
}

// The last reference to a session captured by a run's handlers goes where the module lets go of
// the entry's handlers: when a later start takes the entry, when the exit routine frees the
// entries, or when a second start-up replaces them. The session's destructor runs the exit
// routine: it returns, and so does the start, exit routine or start-up that let the session
// go; the module is then closed and freed, as that exit routine, the last call, leaves it.
TYPED_TEST(ServerObjectLifeTest, HandlersCapturedStateMayRunTheExitRoutineAsItGoes) {
  using V = typename TestFixture::V;
  enum class LetGo { kLaterStart, kExitRoutine, kStartUp };
  for (const LetGo let_go : {LetGo::kLaterStart, LetGo::kExitRoutine, LetGo::kStartUp}) {
    SCOPED_TRACE(let_go == LetGo::kLaterStart    ? "a later start takes the entry"
                 : let_go == LetGo::kExitRoutine ? "the exit routine frees it"
                                                 : "a second start-up replaces it");
    free_server_module();
    init_server_module();
    const std::vector<int> ports = free_ports(2);
    std::atomic<bool> gone{false};
    std::atomic<bool> exit_returned{false};
    TypeParam server;
    {
      std::shared_ptr<Session> session(new Session{&gone, &exit_returned});
      ASSERT_EQ(start_on(
                    server, ports[0], [session](int, int, int, int) { return 0; },
                    [session](int, int, int, int, int) { return 0; }),
                1);
    }
    EXPECT_FALSE(gone.load());
    if (let_go == LetGo::kExitRoutine) {
      ASSERT_TRUE(returns([] { free_server_module(); }));
    } else {
      ASSERT_TRUE(server.stop_server());
      EXPECT_FALSE(gone.load());  // the entry still holds the handlers
    }
    if (let_go == LetGo::kLaterStart) {
      ServerInstance<V>& entry = *module_globals<V>().server_instances[0];
      // Past the reuse delay the next start takes the same entry.
      ASSERT_TRUE(eventually([&] {
        ServerLockGuard guard(entry.lock);
        return detail::whole_seconds_since(entry.taken_at) > 5;
      }));
      std::atomic<int> later{-1};
      ASSERT_TRUE(returns([&] { later = start_on(server, ports[1]); }));
      EXPECT_EQ(later.load(), 1);
    } else if (let_go == LetGo::kStartUp) {
      ASSERT_TRUE(returns([] { init_server_module(); }));
    }
    EXPECT_TRUE(gone.load());
    EXPECT_TRUE(exit_returned.load());
    EXPECT_TRUE(detail::module_closing());
    EXPECT_EQ(start_on(server, ports[1]), 0);
    auto freed = [](auto& globals) {
      std::scoped_lock entries(globals.entries_mutex);
      return globals.server_instances.empty();
    };
    EXPECT_TRUE(freed(module_globals<FirstVersion>()));
    EXPECT_TRUE(freed(module_globals<SecondVersion>()));
  }
}

}  // namespace
}  // namespace quill::iocp::testing
