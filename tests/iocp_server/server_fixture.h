// A server of either version that records its events and, by default, echoes what it receives.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include "gtest/gtest.h"
#include "iocp_server/server_internal.h"
#include "server_test_support.h"

namespace quill::iocp::testing {

// Whether the running test has recorded a fatal failure: set by a listener as the failure is
// reported, on the failing thread, so that other threads may read it at any time.
inline std::atomic<bool>& fatal_failure_seen() {
  static std::atomic<bool> seen{false};
  return seen;
}

class FatalFailureListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { fatal_failure_seen() = false; }
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (result.fatally_failed()) fatal_failure_seen() = true;
  }
};

inline const bool kFatalFailureListenerAdded = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FatalFailureListener);
  return true;
}();

// The bounds against hangs of a held event and of the fixture's wait for its events: below the
// per-test limit, so that their own messages print.
constexpr auto kHoldBound = std::chrono::seconds(45);
constexpr auto kEventsEndBound = std::chrono::seconds(45);

template <class Server>
struct VersionOf;
template <class V>
struct VersionOf<BasicIocpServer<V>> {
  using type = V;
};

template <class Server>
class RecordingServer {
 public:
  using V = typename VersionOf<Server>::type;

  RecordingServer() = default;
  // The events write into this object. On every way out of a test (a failed assertion
  // included) the server ends (without the stop's pauses), held events are let go once their
  // run has ended, so that what they do next gives its defaults, and every event still running
  // returns, of any run of the object, before the object goes.
  ~RecordingServer() {
    ending_ = true;
    if (server.instance_number > 0) {
      detail::stop_instance<V>(server.instance_number, server.instance_token, false);
    }
    if (!eventually([&] { return events_running_.load() == 0; }, kEventsEndBound)) {
      std::fprintf(stderr, "FAILED: an event of the test's server did not return\n");
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  // Called in a hook: holds the event until release_events(), until the test has a fatal
  // failure, or until the object's end has begun and the event's run has ended (at most
  // kHoldBound, a bound against hangs).
  void hold_event() {
    const RunThreads* run = detail::current_run();
    ++holds_entered_;
    ++holds_now_;
    eventually(
        [&] {
          return events_released_.load() || fatal_failure_seen().load() ||
                 (ending_.load() && (run == nullptr || run->ended()));
        },
        kHoldBound);
    --holds_now_;
  }
  // Lets the held events go. The first call checks that an event reached its hold and was still
  // held then, so that the steps the test took before ran while it was held (unless the test
  // has failed fatally already).
  void release_events() {
    if (events_released_.load()) return;
    if (!fatal_failure_seen().load()) {
      EXPECT_TRUE(eventually([&] { return holds_entered_.load() > 0; }))
          << "no event reached its hold";
      EXPECT_GT(holds_now_.load(), 0) << "the held event had let go before the test released it";
    }
    events_released_ = true;
  }

  // Starts on this process's address at a free port with `workers` workers and user_param 7. A
  // probed port may still be taken by another process before the server binds it: a start that
  // fails while its port is in use frees the entry it kept and tries another port (five ports at
  // most) on the same entry.
  int start(int max_connections = 100, int default_timeout = 0, int recycle_limit = 0,
            bool with_timeout_event = false) {
    for (int attempt = 1;; ++attempt) {
      port = probe_free_port();
      if (port_probed_hook) port_probed_hook(port);
      number = start_on_port(max_connections, default_timeout, recycle_limit, with_timeout_event);
      if (number > 0 || attempt == 5 || !port_in_use(port)) return number;
      if (const int failed = server.instance_number; failed > 0) {
        detail::stop_instance<V>(failed, server.instance_token, false);
        // The failed attempt served nobody: its entry counts as never taken, so that the next
        // attempt takes the entry a first attempt would have, whatever the reuse delay.
        ServerInstance<V>& entry = *module_globals<V>().server_instances[failed - 1];
        ServerLockGuard guard(entry.lock);
        entry.ever_taken = false;
      }
    }
  }

  int start_on_port(int max_connections, int default_timeout, int recycle_limit,
                    bool with_timeout_event) {
    Event4 on_accept = [this](int slot, int socket, int user_value, int user_param) {
      EventScope scope(events_running_);
      log.add({'a', slot, socket, 0, user_value, user_param});
      if (accept_hook) accept_hook(slot, socket);
      return 0;
    };
    Event4 on_close = [this](int slot, int socket, int user_value, int user_param) {
      EventScope scope(events_running_);
      log.add({'c', slot, socket, 0, user_value, user_param});
      if (close_hook) close_hook(slot, socket);
      return 0;
    };
    Event5 on_receive = [this](int slot, int bytes, int socket, int user_value, int user_param) {
      EventScope scope(events_running_);
      log.add({'r', slot, socket, bytes, user_value, user_param});
      if (receive_hook && receive_hook(slot, bytes, socket)) return 0;
      std::string data = server.read_received_data(slot, bytes, socket);
      if (static_cast<int>(data.size()) != bytes) ++bad_reads;
      if (data == "bye") {
        server.disconnect_connection(slot);
      } else if (echo) {
        if (!server.send_to_connection(slot, socket, data)) ++failed_sends;
      }
      return 0;
    };
    Event4 on_timeout;
    if (with_timeout_event) {
      on_timeout = [this](int slot, int socket, int user_value, int user_param) {
        EventScope scope(events_running_);
        log.add({'t', slot, socket, 0, user_value, user_param});
        if (timeout_hook) {
          timeout_hook(slot);
        } else if (keep_alive) {
          server.touch_connection(slot);
        }
        return 0;
      };
    }
    if constexpr (V::kNumber == 1) {
      number = server.start_server(on_accept, on_close, on_receive, own_address(), port, workers,
                                   max_connections, 7, default_timeout, recycle_limit, on_timeout);
    } else {
      number =
          server.start_server(on_accept, on_close, on_receive, own_address(), port, workers,
                              max_connections, 7, default_timeout, recycle_limit, "", on_timeout);
    }
    return number;
  }

  ServerInstance<V>& instance() { return *module_globals<V>().server_instances[number - 1]; }

  // Whether a stop of the server has begun (it clears the entry's flag first).
  bool stop_began() {
    ServerLockGuard guard(instance().lock);
    return (instance().flags & 1) == 0;
  }

  // The slot of the n-th accept (1-based), once it happened.
  int accepted_slot(int n = 1) {
    EXPECT_TRUE(eventually([&] { return log.count('a') >= n; }));
    auto accepts = log.of('a');
    return static_cast<int>(accepts.size()) >= n ? accepts[n - 1].slot : 0;
  }
  int accepted_socket(int n = 1) {
    accepted_slot(n);
    auto accepts = log.of('a');
    return static_cast<int>(accepts.size()) >= n ? accepts[n - 1].socket : 0;
  }

  Server server;
  EventLog log;
  int port = 0;
  int number = 0;
  int workers = 2;
  // Set before start: run inside the events after they are logged. A receive hook that gives
  // true replaces the default handling (echo, and "bye" disconnects).
  std::function<void(int slot, int socket)> accept_hook;
  std::function<void(int slot, int socket)> close_hook;
  std::function<bool(int slot, int bytes, int socket)> receive_hook;
  // Replaces the timeout event's default, which touches the connection while `keep_alive`.
  std::function<void(int slot)> timeout_hook;
  // Runs in start between the probe of a port and the start on it.
  std::function<void(int port)> port_probed_hook;
  std::atomic<bool> echo{true};
  std::atomic<bool> keep_alive{true};
  std::atomic<int> bad_reads{0};
  std::atomic<int> failed_sends{0};

 private:
  // Counts an event while it runs.
  class EventScope {
   public:
    explicit EventScope(std::atomic<int>& count) : count_(count) { ++count_; }
    ~EventScope() { --count_; }
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;

   private:
    std::atomic<int>& count_;
  };
  std::atomic<int> events_running_{0};
  std::atomic<int> holds_entered_{0};
  std::atomic<int> holds_now_{0};
  std::atomic<bool> events_released_{false};
  std::atomic<bool> ending_{false};
};

// Typed tests whose every case starts from a module set up afresh and leaves it set up for the
// next one.
template <class Server>
class FreshModuleTest : public ::testing::Test {
 protected:
  using V = typename VersionOf<Server>::type;
  void SetUp() override {
    free_server_module();
    init_server_module();
  }
  void TearDown() override {
    free_server_module();
    init_server_module();
  }
};
using Versions = ::testing::Types<IocpServer, IocpServer2>;

// The entries the exit routine or a start-up kept, of the version, since the process began.
template <class V>
std::size_t retired_count() {
  ModuleGlobals<V>& g = module_globals<V>();
  std::scoped_lock entries(g.entries_mutex);
  return g.retired_instances.size();
}

// One method of the server object, called on a connection; true when it gave its default.
// Every method that reaches the module but start_server and stop_server.
template <class Server>
struct MethodCase {
  const char* name;
  bool (*gives_default)(Server& server, int slot, int socket);
};

template <class Server>
std::vector<MethodCase<Server>> method_cases() {
  using V = typename VersionOf<Server>::type;
  std::vector<MethodCase<Server>> cases = {
      {"get_last_activity",
       [](Server& s, int slot, int) { return s.get_last_activity(slot) == 0; }},
      {"touch_connection", [](Server& s, int slot, int) { return !s.touch_connection(slot); }},
      {"set_connection_timeout",
       [](Server& s, int slot, int) { return !s.set_connection_timeout(slot, 30); }},
      {"get_remaining_seconds",
       [](Server& s, int slot, int) { return s.get_remaining_seconds(slot) == 0; }},
      // Sends big enough to fill the peer's window soon: a flood of small sends that complete
      // at once would keep the one free worker from the "quit" command.
      {"send_to_connection",
       [](Server& s, int slot, int socket) {
         static const std::string kData(64 * 1024, 'x');
         return !s.send_to_connection(slot, socket, kData);
       }},
      {"get_pending_send_bytes",
       [](Server& s, int slot, int) { return s.get_pending_send_bytes(slot) == 0; }},
      {"disconnect_connection",
       [](Server& s, int slot, int) { return !s.disconnect_connection(slot); }},
      {"read_received_data",
       [](Server& s, int slot, int socket) {
         return s.read_received_data(slot, 1, socket).empty();
       }},
      {"get_peer_address",
       [](Server& s, int slot, int) {
         int port = -1;
         s.get_peer_address(slot, nullptr, &port);
         return port == -1;
       }},
      {"set_user_value", [](Server& s, int slot, int) { return !s.set_user_value(slot, 5); }},
      {"get_user_value", [](Server& s, int slot, int) { return s.get_user_value(slot) == 0; }},
      {"get_waiting_count", [](Server& s, int, int) { return s.get_waiting_count() == 0; }},
      {"get_connected_count", [](Server& s, int, int) { return s.get_connected_count() == 0; }},
      {"get_connection_state",
       [](Server& s, int slot, int) { return s.get_connection_state(slot) == 0; }},
      {"set_recycle_limit", [](Server& s, int, int) { return !s.set_recycle_limit(20); }},
      {"set_default_timeout", [](Server& s, int, int) { return !s.set_default_timeout(20); }},
  };
  if constexpr (V::kNumber == 1) {
    cases.push_back({"set_receive_buffer_size", [](Server& s, int slot, int) {
                       return !s.set_receive_buffer_size(slot, 0, 8192);
                     }});
  } else {
    cases.push_back({"read_pending_send_bytes", [](Server& s, int slot, int) {
                       return s.read_pending_send_bytes(slot) == 0;
                     }});
  }
  return cases;
}

// Whether a client can connect to this process's address at `port` now (whoever listens there).
inline bool accepts_connections(int port) { return Client(port).connected(); }

// Starts `server` on this process's address at `port` with 2 workers and the given handlers, or
// handlers that do nothing.
template <class Server>
int start_on(Server& server, int port, Event4 on_event = {}, Event5 on_receive = {}) {
  if (!on_event) on_event = [](int, int, int, int) { return 0; };
  if (!on_receive) on_receive = [](int, int, int, int, int) { return 0; };
  return server.start_server(on_event, on_event, std::move(on_receive), own_address(), port, 2);
}

// Runs `action` as it goes: a test's last step on every way out, a failed assertion included.
template <class F>
class OnScopeExit {
 public:
  explicit OnScopeExit(F action) : action_(std::move(action)) {}
  ~OnScopeExit() { action_(); }
  OnScopeExit(const OnScopeExit&) = delete;
  OnScopeExit& operator=(const OnScopeExit&) = delete;

 private:
  F action_;
};

// `count` distinct free ports.
inline std::vector<int> free_ports(int count) {
  std::vector<int> ports;
  while (static_cast<int>(ports.size()) < count) {
    const int port = probe_free_port();
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  }
  return ports;
}

// A wait that, should it never end, fails the test process instead of hanging it: a deadlock
// leaves threads that cannot be joined.
template <class T>
void finish_or_fail(std::future<T>& future, std::chrono::seconds limit, const char* what) {
  if (future.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "FAILED: %s did not return within %lld s\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
}

}  // namespace quill::iocp::testing
