// Both versions: a second start-up while calls of the module are under way. The start-up waits
// for the calls already admitted before it replaces the tables, and the calls made while it
// runs give their defaults: a late stop in its first wait, a handler of a stopped run calling
// each method, stopping or starting another object, a plain thread's stop past the end of its
// run, and a start that took an entry.
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "iocp_server/server_gate.h"
#include "server_fixture.h"

namespace quill::iocp::testing {
namespace {

using namespace std::chrono_literals;

template <class Server>
class ServerStartUpTest : public FreshModuleTest<Server> {};
TYPED_TEST_SUITE(ServerStartUpTest, Versions);

// A fresh object starts after the start-ups, serves a client and stops.
template <class Server>
void expect_a_fresh_object_serves() {
  RecordingServer<Server> fresh;
  ASSERT_GT(fresh.start(), 0);
  {
    Client client(fresh.port);
    ASSERT_TRUE(client.write_all("ping"));
    EXPECT_EQ(client.read_exactly(4), "ping");
  }
  EXPECT_TRUE(fresh.server.stop_server());
  EXPECT_FALSE(listens_here(fresh.port));
}

// A call under way when the start-up comes, once the run of the server it acts on has ended.
struct UnderWayCase {
  const char* name;
  bool from_stopped_runs_handler;  // else from a plain thread
  bool target_running;             // else the target's server ran and was stopped
  bool start;                      // else a stop
  int expected;
};

const UnderWayCase kUnderWay[] = {
    {"a plain thread's late stop, in its first wait", false, false, false, 0},
    {"a stopped run's handler stops another object that was stopped", true, false, false, 0},
    {"a stopped run's handler starts another object that was stopped", true, false, true, 0},
    {"a plain thread's stop of a running server, past the end of its run", false, true, false, 1},
};

// Each call is still under way, with the entry it looked up, when the main thread runs the
// start-up, after the threads of the target's run have ended: the start-up waits for it, and
// the call finishes on its own entry. A late stop gives false; a start during its first-step
// stop starts nothing. A start is held in that stop until the module has closed: another
// thread holds the target's entry lock, which the stop takes after its first wait, so the start
// meets the closed module whenever its thread runs.
TYPED_TEST(ServerStartUpTest, AStartUpWaitsForACallUnderWayBeforeItReplacesTheEntries) {
  using V = typename TestFixture::V;
  for (const UnderWayCase& row : kUnderWay) {
    SCOPED_TRACE(row.name);
    const int start_port = probe_free_port();
    RecordingServer<TypeParam> target;
    ASSERT_GT(target.start(), 0);
    const auto target_run = target.instance().run_threads;
    if (!row.target_running) {
      ASSERT_TRUE(detail::stop_instance<V>(target.number, target.server.instance_token, false));
    }
    // Holds the target's entry lock until the module has closed, or the row ends (its
    // destructor asks it to). Taken for a start only once no other start runs: a start takes
    // every entry's lock in turn while it looks for a free one.
    std::atomic<bool> entry_held{false};
    std::jthread entry_holder;
    auto hold_target_entry = [&] {
      if (!row.start) return;
      entry_holder = std::jthread([&](std::stop_token stop) {
        ServerLockGuard guard(target.instance().lock);
        entry_held = true;
        eventually([&] { return detail::module_closing() || stop.stop_requested(); }, 60s);
      });
      EXPECT_TRUE(eventually([&] { return entry_held.load(); }));
    };
    std::atomic<int> result{-1};
    auto call = [&] {
      result = row.start ? start_on(target.server, start_port)
                         : static_cast<int>(target.server.stop_server());
    };

    std::atomic<bool> handled{false};
    std::atomic<int> own_stop{-1};
    RecordingServer<TypeParam> stopped;  // its close event stops its server, then calls
    std::shared_ptr<RunThreads> stopped_run;
    std::future<void> plain;
    if (row.from_stopped_runs_handler) {
      stopped.close_hook = [&](int, int) {
        if (handled.exchange(true)) return;
        own_stop = stopped.server.stop_server();
        call();
      };
      ASSERT_GT(stopped.start(), 0);
      stopped_run = stopped.instance().run_threads;
      hold_target_entry();
      auto client = std::make_unique<Client>(stopped.port);
      stopped.accepted_slot();
      client.reset();
      ASSERT_TRUE(eventually([&] { return own_stop.load() != -1; }, 60s));
      EXPECT_EQ(own_stop.load(), 1);
    } else {
      hold_target_entry();
      plain = std::async(std::launch::async, call);
    }

    // The target's run has ended and its threads with it; the call goes on.
    ASSERT_TRUE(eventually(
        [&] { return detail::calls_in_flight() >= 1 && !target_run->threads_running(); }, 60s));
    init_server_module();
    if (plain.valid()) finish_or_fail(plain, 60s, "the call under way");
    ASSERT_TRUE(eventually([&] { return result.load() != -1; }, 60s));
    EXPECT_EQ(result.load(), row.expected);
    EXPECT_FALSE(listens_here(target.port));
    if (row.start) {
      EXPECT_FALSE(listens_here(start_port));
    }
    if (stopped_run) {
      EXPECT_TRUE(eventually([&] { return !stopped_run->threads_running(); }));
    }
  }
  expect_a_fresh_object_serves<TypeParam>();
}

// A handler stops its own server and stays in its close event, calling each method over and
// over while the main thread runs start-up after start-up: every call begun after the first
// start-up gives its default.
TYPED_TEST(ServerStartUpTest, AStoppedRunsHandlerCallingEachMethodDuringStartUpsGetsDefaults) {
  using V = typename TestFixture::V;
  auto methods = method_cases<TypeParam>();
  const int start_port = probe_free_port();
  for (const bool own_object : {true, false}) {
    SCOPED_TRACE(own_object ? "on its own object, its start and stop included"
                            : "on another object whose server was stopped");
    RecordingServer<TypeParam> other;
    ASSERT_GT(other.start(), 0);
    ASSERT_TRUE(detail::stop_instance<V>(other.number, other.server.instance_token, false));
    std::atomic<bool> handled{false};
    std::atomic<bool> done{false};
    std::atomic<int> own_stop{-1};
    std::atomic<int> calls{0};
    std::atomic<bool> counting{false};
    std::mutex mu;
    std::vector<std::string> answered;  // the methods that gave something but their default
    RecordingServer<TypeParam> s;
    s.close_hook = [&](int slot, int socket) {
      if (handled.exchange(true)) return;
      own_stop = s.server.stop_server();
      TypeParam& target = own_object ? s.server : other.server;
      // Only the calls begun once the first start-up has replaced the tables count: before it,
      // the setters still reach the stopped object's entry.
      auto call = [&](const char* name, auto&& method) {
        const bool counted = counting.load();
        const bool gave_default = method();
        ++calls;
        if (!counted || gave_default) return;
        std::scoped_lock lock(mu);
        answered.push_back(name);
      };
      while (!done.load()) {
        for (const auto& method : methods) {
          call(method.name, [&] { return method.gives_default(target, slot, socket); });
        }
        if (own_object) {
          call("start_server", [&] { return start_on(target, start_port) == 0; });
          call("stop_server", [&] { return !target.stop_server(); });
        }
      }
    };
    const OnScopeExit end_loop([&] { done = true; });
    ASSERT_GT(s.start(), 0);
    const auto run = s.instance().run_threads;
    auto client = std::make_unique<Client>(s.port);
    s.accepted_slot();
    client.reset();
    ASSERT_TRUE(eventually([&] { return calls.load() > 0; }, 60s));
    EXPECT_EQ(own_stop.load(), 1);

    // The handler's calls go on between the start-ups, and meet them as they come.
    for (int round = 0; round < 20; ++round) {
      init_server_module();
      counting = true;
      const int after = calls.load();
      ASSERT_TRUE(eventually([&] { return calls.load() > after; }, 60s));
    }
    done = true;
    EXPECT_TRUE(eventually([&] { return !run->threads_running(); }));
    std::scoped_lock lock(mu);
    EXPECT_EQ(answered, std::vector<std::string>{});
    EXPECT_FALSE(listens_here(start_port));
  }
  expect_a_fresh_object_serves<TypeParam>();
}

// The calls of each method that `target` gives something other than its default for, among
// them its start (on `start_port`) and stop when `with_start_and_stop`.
template <class Server>
std::vector<std::string> calls_without_default(Server& target, int slot, int socket,
                                               bool with_start_and_stop, int start_port) {
  std::vector<std::string> answered;
  for (const auto& method : method_cases<Server>()) {
    if (!method.gives_default(target, slot, socket)) answered.push_back(method.name);
  }
  if (with_start_and_stop) {
    if (start_on(target, start_port) != 0) answered.push_back("start_server");
    if (target.stop_server()) answered.push_back("stop_server");
  }
  return answered;
}

// A start-up waits for a stop under way, which an event of the stopped server holds. Meanwhile
// a handler of another stopped run, still in its close event, and a plain thread call each
// method: of an object whose server was stopped (its setters would reach its entry were the
// module open) and of an object never started (its start would start it); a third thread
// starts the held stop's own object. Every call gives its default, and nothing starts.
TYPED_TEST(ServerStartUpTest, WhileAStartUpWaitsEveryMethodOnEveryThreadGivesItsDefault) {
  using V = typename TestFixture::V;
  const std::vector<int> ports = free_ports(2);
  const int start_port = ports[0];
  const int held_object_port = ports[1];
  TypeParam never_started;
  RecordingServer<TypeParam> other;
  ASSERT_GT(other.start(), 0);
  ASSERT_TRUE(detail::stop_instance<V>(other.number, other.server.instance_token, false));

  std::atomic<bool> held{false};
  RecordingServer<TypeParam> holding;  // its held event keeps its stop, and the start-up, waiting
  holding.receive_hook = [&](int, int, int) {
    held = true;
    holding.hold_event();
    return true;
  };
  ASSERT_GT(holding.start(), 0);
  Client holder(holding.port);
  holding.accepted_slot();
  ASSERT_TRUE(holder.write_all("hold"));
  ASSERT_TRUE(eventually([&] { return held.load(); }));

  std::atomic<bool> handled{false};
  std::atomic<int> own_stop{-1};
  std::atomic<bool> handler_called{false};
  std::vector<std::string> handler_answered;
  RecordingServer<TypeParam> s;  // its close event stops its server, then calls when let go
  s.close_hook = [&](int slot, int socket) {
    if (handled.exchange(true)) return;
    own_stop = s.server.stop_server();
    s.hold_event();
    handler_answered = calls_without_default(other.server, slot, socket, false, start_port);
    for (auto& name : calls_without_default(never_started, slot, socket, true, start_port)) {
      handler_answered.push_back(name);
    }
    handler_called = true;
  };
  ASSERT_GT(s.start(), 0);
  auto client = std::make_unique<Client>(s.port);
  const int slot = s.accepted_slot();
  const int socket = s.accepted_socket();
  client.reset();
  ASSERT_TRUE(eventually([&] { return own_stop.load() != -1; }, 60s));
  EXPECT_EQ(own_stop.load(), 1);

  auto stop = std::async(std::launch::async, [&] { return holding.server.stop_server(); });
  ASSERT_TRUE(eventually([] { return detail::calls_in_flight() >= 1; }));
  std::vector<std::string> plain_answered;
  std::future<int> held_object_start;
  std::jthread plain([&] {
    const OnScopeExit let_go([&] {
      s.release_events();
      holding.release_events();
    });
    EXPECT_TRUE(eventually([] { return detail::module_closing(); }))
        << "the start-up did not close the module";
    // A start of the held stop's own object, on a thread of its own: refused at the closed
    // module, it waits for nothing (the stop holds the object's turn until its event is let go).
    held_object_start =
        std::async(std::launch::async, [&] { return start_on(holding.server, held_object_port); });
    EXPECT_TRUE(eventually([&] {
      return held_object_start.wait_for(0s) == std::future_status::ready;
    })) << "the start of the held stop's object waited while the module was closed";
    s.release_events();
    EXPECT_TRUE(eventually([&] { return handler_called.load(); }, 60s));
    plain_answered = calls_without_default(other.server, slot, socket, false, start_port);
    for (auto& name : calls_without_default(never_started, slot, socket, true, start_port)) {
      plain_answered.push_back(name);
    }
  });
  init_server_module();
  plain.join();
  finish_or_fail(stop, 60s, "the held stop");
  EXPECT_TRUE(stop.get());
  if (handler_called.load()) {
    EXPECT_EQ(handler_answered, std::vector<std::string>{});
  }
  EXPECT_EQ(plain_answered, std::vector<std::string>{});
  EXPECT_FALSE(listens_here(start_port));
  if (held_object_start.valid()) {
    finish_or_fail(held_object_start, 60s, "the start of the held stop's object");
    EXPECT_EQ(held_object_start.get(), 0);
    EXPECT_FALSE(listens_here(held_object_port));
  }
}

// A start has taken its entry when the start-up comes: the start-up waits for it, then stops
// the server it started, which no object could reach once the entry is replaced. The exit
// routine then has nothing left to wait for.
TYPED_TEST(ServerStartUpTest, AStartUpDuringAStartThatTookAnEntryStopsItsServer) {
  RecordingServer<TypeParam> s;
  auto start = std::async(std::launch::async, [&] { return s.start(); });
  ASSERT_TRUE(eventually([&] { return s.server.instance_number.load() > 0; }, 60s));
  init_server_module();
  finish_or_fail(start, 60s, "the start");
  EXPECT_GT(start.get(), 0);
  EXPECT_FALSE(listens_here(s.port));
  EXPECT_EQ(s.server.get_waiting_count(), 0);
  auto exit = std::async(std::launch::async, [] { free_server_module(); });
  finish_or_fail(exit, 60s, "the exit routine");
}

}  // namespace
}  // namespace quill::iocp::testing
