// Both versions: the exit routine against every other call of the module. Methods called from
// sibling events or plain threads while it runs, a start and a second exit routine racing it,
// stops it must wait for or must not wait for, and what it keeps for the run of the event that
// called it.
#include <sys/types.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "iocp_server/server_gate.h"
#include "server_fixture.h"

namespace quill::iocp::testing {
namespace {

using namespace std::chrono_literals;

template <class Server>
class ServerExitTest : public FreshModuleTest<Server> {};
TYPED_TEST_SUITE(ServerExitTest, Versions);

// Whether both versions' tables are freed.
bool tables_freed() {
  auto freed = [](auto& g) {
    std::scoped_lock entries(g.entries_mutex);
    return g.server_instances.empty();
  };
  return freed(module_globals<FirstVersion>()) && freed(module_globals<SecondVersion>());
}

// Callers that call one method over and over until the exit routine has returned, and then
// once more: that last call must give the default.
template <class Server>
struct Callers {
  explicit Callers(const MethodCase<Server>& method) : method(method) {}
  void run(Server& server, int slot, int socket) {
    ++looping;
    while (!exit_returned.load()) method.gives_default(server, slot, socket);
    if (!method.gives_default(server, slot, socket)) ++late_non_defaults;
    ++finished;
  }
  const MethodCase<Server>& method;
  std::atomic<int> looping{0};
  std::atomic<bool> exit_returned{false};
  std::atomic<int> late_non_defaults{0};
  std::atomic<int> finished{0};
};

// A "quit" command's handler runs the exit routine while three sibling events of the same run
// call one method over and over: nothing crashes, the exit routine returns, and the siblings'
// calls after it give their defaults.
TYPED_TEST(ServerExitTest, AnEventRunsTheExitRoutineWhileSiblingEventsCallEachMethod) {
  for (const auto& method : method_cases<TypeParam>()) {
    SCOPED_TRACE(method.name);
    Callers<TypeParam> callers(method);
    std::atomic<bool> quit_returned{false};
    RecordingServer<TypeParam> s;
    s.workers = 4;
    s.receive_hook = [&](int slot, int bytes, int socket) {
      if (bytes == 4) {  // "quit"
        free_server_module();
        callers.exit_returned = true;
        quit_returned = true;
      } else {
        callers.run(s.server, slot, socket);
      }
      return true;
    };
    // On every way out the looping events end, so that the server's end can wait for them.
    const OnScopeExit end_loops([&] { callers.exit_returned = true; });
    ASSERT_GT(s.start(), 0);
    std::vector<std::unique_ptr<Client>> clients;
    for (int n = 1; n <= 4; ++n) {
      clients.push_back(std::make_unique<Client>(s.port));
      s.accepted_slot(n);
    }
    const auto run = s.instance().run_threads;
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(clients[n]->write_all("go"));
    ASSERT_TRUE(eventually([&] { return callers.looping.load() == 3; }));
    ASSERT_TRUE(clients[3]->write_all("quit"));
    ASSERT_TRUE(
        eventually([&] { return quit_returned.load() && callers.finished.load() == 3; }, 60s));
    EXPECT_EQ(callers.late_non_defaults.load(), 0);
    EXPECT_TRUE(tables_freed());
    EXPECT_TRUE(eventually([&] { return !run->threads_running(); }));
    init_server_module();
  }
}

// Plain threads (a timer, a window) call one method over and over while the program exits:
// nothing crashes or hangs, and their calls after the exit routine give their defaults.
TYPED_TEST(ServerExitTest, PlainThreadsCallEachMethodWhileTheExitRoutineRuns) {
  for (const auto& method : method_cases<TypeParam>()) {
    SCOPED_TRACE(method.name);
    Callers<TypeParam> callers(method);
    RecordingServer<TypeParam> s;
    ASSERT_GT(s.start(), 0);
    Client client(s.port);
    const int slot = s.accepted_slot();
    const int socket = s.accepted_socket();
    std::vector<std::jthread> threads;
    // On every way out the looping threads end before they are joined.
    const OnScopeExit end_loops([&] { callers.exit_returned = true; });
    for (int n = 0; n < 3; ++n) threads.emplace_back([&] { callers.run(s.server, slot, socket); });
    ASSERT_TRUE(eventually([&] { return callers.looping.load() == 3; }));
    free_server_module();
    callers.exit_returned = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(callers.late_non_defaults.load(), 0);
    EXPECT_FALSE(listens_here(s.port));
    init_server_module();
  }
}

// A start whose own first step waits for a stop under way is still waiting when the exit
// routine begins: it starts nothing, and once the exit routine returns no thread of the
// module runs and no port of it listens.
TYPED_TEST(ServerExitTest, AStartWaitingForAStopUnderWayStartsNothingOnceTheExitRoutineBegan) {
  const int baseline_threads = thread_count();
  RecordingServer<TypeParam> s;
  ASSERT_GT(s.start(), 0);
  const int next_port = probe_free_port();
  auto stop = std::async(std::launch::async, [&] { return s.server.stop_server(); });
  ASSERT_TRUE(eventually([&] { return s.stop_began(); }));
  auto start = std::async(std::launch::async, [&] { return start_on(s.server, next_port); });
  ASSERT_TRUE(eventually([] { return detail::calls_in_flight() >= 2; }));
  free_server_module();
  // The stop under way stopped the server (an exit routine that did not wait would have).
  ASSERT_EQ(stop.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(start.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(stop.get());
  EXPECT_EQ(start.get(), 0);
  EXPECT_FALSE(listens_here(next_port));
  EXPECT_FALSE(listens_here(s.port));
  EXPECT_TRUE(eventually([&] { return thread_count() <= baseline_threads; }));
}

// While a first exit routine waits for a stop under way, which an event of the stopped server
// holds, a second one is called from a plain thread or from a handler of another server: it
// returns only once the first has freed the tables, and the first, which cannot wait for that
// handler's run, returns too.
TYPED_TEST(ServerExitTest, ASecondExitRoutineReturnsOnlyOnceTheFirstHasFinished) {
  for (const bool from_handler : {false, true}) {
    SCOPED_TRACE(from_handler ? "the second from a handler" : "the second from a plain thread");
    std::atomic<pid_t> second_thread{0};
    std::atomic<bool> second_returned{false};
    std::atomic<bool> freed_when_second_returned{false};
    auto second_exit = [&] {
      second_thread = gettid();
      free_server_module();
      freed_when_second_returned = tables_freed();
      second_returned = true;
    };
    std::atomic<bool> held{false};
    RecordingServer<TypeParam> stopped;  // its held event keeps its stop waiting, and so the first
    RecordingServer<TypeParam> other;    // its handler runs the second exit routine
    stopped.receive_hook = [&](int, int, int) {
      held = true;
      stopped.hold_event();
      return true;
    };
    other.receive_hook = [&](int, int, int) {
      second_exit();
      return true;
    };
    ASSERT_GT(stopped.start(), 0);
    ASSERT_GT(other.start(), 0);
    Client holder(stopped.port);
    stopped.accepted_slot();
    ASSERT_TRUE(holder.write_all("hold"));
    ASSERT_TRUE(eventually([&] { return held.load(); }));
    Client client(other.port);
    other.accepted_slot();
    const auto other_run = other.instance().run_threads;
    auto stop = std::async(std::launch::async, [&] { return stopped.server.stop_server(); });
    ASSERT_TRUE(eventually([] { return detail::calls_in_flight() >= 1; }));
    auto first = std::async(std::launch::async, [] { free_server_module(); });
    ASSERT_TRUE(eventually([] { return detail::module_closing(); }));
    std::jthread plain;
    if (from_handler) {
      ASSERT_TRUE(client.write_all("quit"));
    } else {
      plain = std::jthread(second_exit);
    }
    // The second waits for the first, which waits for the stop, which waits for the held event.
    EXPECT_TRUE(eventually(
        [&] { return second_thread.load() != 0 && thread_sleeping(second_thread.load()); }));
    EXPECT_FALSE(second_returned.load());
    stopped.release_events();
    ASSERT_TRUE(eventually([&] { return second_returned.load(); }, 60s));
    EXPECT_TRUE(freed_when_second_returned.load());
    ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(stop.get());
    EXPECT_TRUE(eventually([&] { return !other_run->threads_running(); }));
    init_server_module();
  }
}

// The server runs on the table's last entry (the others are taken): the exit routine stops it,
// waits for its threads, and frees its entry.
TYPED_TEST(ServerExitTest, TheExitRoutineStopsAServerOnTheTablesLastEntry) {
  using V = typename TestFixture::V;
  for (int n = 1; n < V::kInstanceTableSize; ++n) {
    ASSERT_EQ(detail::allocate_instance<V>(1'000'000 + n), n);
  }
  RecordingServer<TypeParam> s;
  ASSERT_EQ(s.start(), V::kInstanceTableSize);
  Client client(s.port);
  s.accepted_slot();
  const auto run = s.instance().run_threads;
  const std::size_t retired = retired_count<V>();
  free_server_module();
  EXPECT_FALSE(run->threads_running());
  EXPECT_TRUE(client.sees_end());
  EXPECT_FALSE(listens_here(s.port));
  EXPECT_EQ(retired_count<V>(), retired);
}

// A stop from a plain thread is still in its first wait when the exit routine begins: the exit
// routine waits for it, so that it is that stop which stops the server (true), not the exit
// routine behind its back.
TYPED_TEST(ServerExitTest, TheExitRoutineWaitsForAStopStillInItsFirstWait) {
  RecordingServer<TypeParam> s;
  ASSERT_GT(s.start(), 0);
  auto stop = std::async(std::launch::async, [&] { return s.server.stop_server(); });
  ASSERT_TRUE(eventually([] { return detail::calls_in_flight() >= 1; }));
  free_server_module();
  ASSERT_EQ(stop.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(stop.get());
  EXPECT_FALSE(listens_here(s.port));
}

// The exit routine is called from a handler of one server while a plain thread stops a server:
// the same one (that stop waits for the handler's run, which cannot end before the exit routine
// returns) or another one still in its first wait. Neither waits for the other for good, and
// it is the stop that stops its server (true): the exit routine waited for it.
TYPED_TEST(ServerExitTest, AnExitRoutineFromAHandlerAndAPlainThreadsStopBothReturn) {
  for (const bool same_server : {true, false}) {
    SCOPED_TRACE(same_server ? "the plain thread stops the handler's server"
                             : "the plain thread stops another server");
    std::atomic<bool> handler_started{false};
    std::atomic<bool> stop_under_way{false};
    std::atomic<bool> exit_returned{false};
    RecordingServer<TypeParam> quitting;
    RecordingServer<TypeParam> other;
    RecordingServer<TypeParam>& stopped = same_server ? quitting : other;
    quitting.receive_hook = [&](int, int, int) {
      handler_started = true;
      eventually([&] { return stop_under_way.load(); }, 30s);
      if (same_server) eventually([&] { return stopped.stop_began(); }, 30s);
      free_server_module();
      exit_returned = true;
      return true;
    };
    ASSERT_GT(quitting.start(), 0);
    if (!same_server) {
      ASSERT_GT(other.start(), 0);
    }
    Client client(quitting.port);
    quitting.accepted_slot();
    const auto run = quitting.instance().run_threads;
    ASSERT_TRUE(client.write_all("quit"));
    ASSERT_TRUE(eventually([&] { return handler_started.load(); }));
    auto stop = std::async(std::launch::async, [&] { return stopped.server.stop_server(); });
    ASSERT_TRUE(eventually([] { return detail::calls_in_flight() >= 1; }));
    stop_under_way = true;
    ASSERT_TRUE(eventually([&] { return exit_returned.load(); }, 60s));
    ASSERT_EQ(stop.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(stop.get());
    EXPECT_FALSE(listens_here(stopped.port));
    EXPECT_TRUE(eventually([&] { return !run->threads_running(); }));
    init_server_module();
  }
}

// A handler runs the exit routine and returns. The run's threads go on until they see their
// server stopped: its entry is kept for them, and none of them touches freed memory (which the
// sanitizer build would report).
TYPED_TEST(ServerExitTest, AHandlerThatRanTheExitRoutineLeavesItsRunWhatItReaches) {
  using V = typename TestFixture::V;
  std::atomic<bool> returned{false};
  RecordingServer<TypeParam> s;
  s.receive_hook = [&](int, int, int) {
    free_server_module();
    returned = true;
    return true;
  };
  ASSERT_GT(s.start(), 0);
  Client client(s.port);
  s.accepted_slot();
  const auto run = s.instance().run_threads;
  const std::size_t retired = retired_count<V>();
  ASSERT_TRUE(client.write_all("quit"));
  ASSERT_TRUE(eventually([&] { return returned.load(); }, 60s));
  EXPECT_EQ(retired_count<V>(), retired + 1);
  EXPECT_TRUE(eventually([&] { return !run->threads_running(); }));
  EXPECT_FALSE(listens_here(s.port));
}

}  // namespace
}  // namespace quill::iocp::testing
