// Events of both versions: handlers that act on other connections, handlers that outlive their
// connection, reads of received data, and the idle close's time-out boundary.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>

#include "platform/iocp/sockets.h"
#include "server_fixture.h"

namespace quill::iocp::testing {
namespace {

using Versions = ::testing::Types<IocpServer, IocpServer2>;

// A server whose threads are stuck can be neither stopped nor destroyed: the process ends here
// with the failure, instead of hanging until the test runner's time-out.
[[noreturn]] void end_hung_test(const std::string& what) {
  std::fprintf(stderr, "FAILED: the server hung: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// A chat server: every accept and every close is told to all other members, "kick" makes a
// member disconnect another one, and "idle" leaves the room to be closed by the idle monitor.
// Each event also calls methods on its own connection.
template <class Server>
class ChatServer {
 public:
  using V = typename VersionOf<Server>::type;

  ~ChatServer() {
    if (server.instance_number > 0) {
      detail::stop_instance<V>(server.instance_number, server.instance_token, false);
    }
  }

  int start(int port, int workers, int slots) {
    Event4 on_accept = [this](int slot, int socket, int, int) {
      server.set_user_value(slot, socket);
      server.send_to_connection(slot, socket, "welcome");
      std::string ip;
      server.get_peer_address(slot, &ip);
      {
        std::scoped_lock lock(mu_);
        members_[slot] = socket;
      }
      tell_others(slot, "+");
      ++accepts;
      return 0;
    };
    Event4 on_close = [this](int slot, int socket, int, int) {
      server.get_connection_state(slot);
      server.get_user_value(slot);
      tell_others(slot, "-");  // told while still listed, so departures cross each other
      {
        std::scoped_lock lock(mu_);
        auto it = members_.find(slot);
        if (it != members_.end() && it->second == socket) members_.erase(it);
      }
      ++closes;
      return 0;
    };
    Event5 on_receive = [this](int slot, int bytes, int socket, int, int) {
      const std::string data = server.read_received_data(slot, bytes, socket);
      if (data == "idle") {
        {
          std::scoped_lock lock(mu_);
          members_.erase(slot);  // no more messages, so that it goes idle
        }
        server.set_connection_timeout(slot, 1);
      } else if (data == "kick") {
        auto others = members_except(slot);
        if (!others.empty()) server.disconnect_connection(others.front().first);
      } else {
        tell_others(slot, data);
      }
      return 0;
    };
    if constexpr (V::kNumber == 1) {
      return server.start_server(on_accept, on_close, on_receive, own_address(), port, workers,
                                 slots);
    } else {
      return server.start_server(on_accept, on_close, on_receive, own_address(), port, workers,
                                 slots, 0, 0, 0, "");
    }
  }

  Server server;
  std::atomic<int> accepts{0};
  std::atomic<int> closes{0};

 private:
  std::vector<std::pair<int, int>> members_except(int slot) {
    std::scoped_lock lock(mu_);
    std::vector<std::pair<int, int>> others;
    for (const auto& member : members_) {
      if (member.first != slot) others.push_back(member);
    }
    return others;
  }
  // Sends to every other member; the member list is not held while sending.
  void tell_others(int slot, const std::string& text) {
    for (const auto& [other, socket] : members_except(slot)) {
      server.send_to_connection(other, socket, text);
    }
  }

  std::mutex mu_;
  std::map<int, int> members_;  // slot -> socket
};

template <class Server>
class ServerEventTest : public ::testing::Test {};
TYPED_TEST_SUITE(ServerEventTest, Versions);

TYPED_TEST(ServerEventTest, EventsThatTellEveryOtherConnectionNeverDeadlock) {
  ChatServer<TypeParam> chat;
  const int port = probe_free_port();
  ASSERT_GT(chat.start(port, 4, 200), 0);
  // Members that stay in the room and are told of every arrival and departure.
  std::vector<std::unique_ptr<Client>> members;
  for (int i = 0; i < 40; ++i) members.push_back(std::make_unique<Client>(port));
  // Churn: clients that arrive and leave (some with a reset, some kicking another member,
  // some left to the idle monitor), on several threads at once.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([port, t] {
      for (int i = 0; i < 40; ++i) {
        Client client(port);
        switch ((i + t) % 8) {
          case 0:
            if (i < 16) {
              client.write_all("idle");
              client.read_exactly(1 << 20);  // until the idle monitor closes it
            }
            break;
          case 1:
            client.write_all("kick");
            break;
          case 2:
            client.reset();
            break;
          default:
            client.write_all("hi");
            break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  members.clear();
  if (!eventually([&] { return chat.closes.load() == chat.accepts.load(); },
                  std::chrono::seconds(60))) {
    end_hung_test("closes stopped at " + std::to_string(chat.closes.load()) + " of " +
                  std::to_string(chat.accepts.load()) + " accepts");
  }
  EXPECT_GE(chat.accepts.load(), 300);
  auto stopped = std::async(std::launch::async, [&] { return chat.server.stop_server(); });
  if (stopped.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    end_hung_test("stop_server did not return");
  }
  EXPECT_TRUE(stopped.get());
}

// A stop may be called from an event. One called from on_close sweeps the slots while the
// closing worker has yet to re-arm its slot: that re-arming must not make a socket that
// nothing would close.
TYPED_TEST(ServerEventTest, AStopFromACloseEventLeavesNoSocketBehind) {
  const std::size_t baseline = platform::open_socket_count();
  std::atomic<int> stopped{-1};
  RecordingServer<TypeParam> s;
  s.close_hook = [&](int, int) { stopped = s.server.stop_server(); };
  ASSERT_GT(s.start(), 0);
  auto client = std::make_unique<Client>(s.port);
  s.accepted_slot();
  client.reset();
  ASSERT_TRUE(eventually([&] { return stopped.load() != -1; }));
  EXPECT_EQ(stopped.load(), 1);
  EXPECT_TRUE(eventually([&] { return platform::open_socket_count() == baseline; }));
}

// A receive handler still runs when the idle monitor closes its connection and re-arms the slot;
// when it returns, the slot belongs to the next client, whom it must not disturb. The only free
// slot is used (the first version runs with one slot; the second has at least 100, so 99 are
// held by clients that stay).
TYPED_TEST(ServerEventTest, AReceiveHandlerThatOutlivesItsConnectionLeavesTheSlotToTheNextClient) {
  using V = typename RecordingServer<TypeParam>::V;
  const int slots = V::kNumber == 1 ? 1 : 100;
  for (const bool next_client_during_handler : {false, true}) {
    SCOPED_TRACE(next_client_during_handler ? "next client accepted during the handler"
                                            : "next client after the handler");
    std::atomic<bool> handler_returned{false};
    std::atomic<bool> timeout_set{false};
    std::atomic<bool> handler_saw_close{false};
    std::atomic<bool> handler_saw_next{false};
    RecordingServer<TypeParam> s;
    s.receive_hook = [&](int slot, int bytes, int socket) {
      if (s.server.read_received_data(slot, bytes, socket) != "sleep") return false;
      // Set here, as the receive has just made the connection active: the monitor closes it
      // while this handler still runs, whatever the time the test's steps took before.
      timeout_set = s.server.set_connection_timeout(slot, 1);
      handler_saw_close = eventually([&] { return s.log.count('c', slot) == 1; });
      if (next_client_during_handler) {
        handler_saw_next = eventually([&] { return s.log.count('a') == slots + 1; });
      }
      handler_returned = true;
      return true;
    };
    ASSERT_GT(s.start(slots), 0);
    std::vector<std::unique_ptr<Client>> holders;
    for (int i = 1; i < slots; ++i) holders.push_back(std::make_unique<Client>(s.port));
    if (slots > 1) s.accepted_slot(slots - 1);  // so that the next accept is the first client's
    Client first(s.port);
    const int slot = s.accepted_slot(slots);
    ASSERT_TRUE(first.write_all("sleep"));
    ASSERT_TRUE(eventually([&] { return s.log.count('c', slot) == 1; }));
    if (!next_client_during_handler) {
      ASSERT_TRUE(eventually([&] { return handler_returned.load(); }));
    }
    Client next(s.port);
    EXPECT_EQ(s.accepted_slot(slots + 1), slot);
    ASSERT_TRUE(eventually([&] { return handler_returned.load(); }));
    EXPECT_TRUE(timeout_set.load());
    EXPECT_TRUE(handler_saw_close.load());
    EXPECT_EQ(handler_saw_next.load(), next_client_during_handler);
    ASSERT_TRUE(next.write_all("ping"));
    EXPECT_EQ(next.read_exactly(4), "ping");
    EXPECT_EQ(s.log.count('c', slot), 1);
  }
}

// Events of one slot come in order: the slot is re-armed for its next client only after the
// previous client's on_close has returned, also when the monitor finds the slot overdue for
// recycling while a slow on_close still runs.
TYPED_TEST(ServerEventTest, ASlotIsReArmedOnlyAfterItsCloseEventReturns) {
  std::atomic<bool> rearmed_during_close{false};
  std::atomic<bool> close_returned{false};
  RecordingServer<TypeParam> s;
  s.close_hook = [&](int slot, int socket) {
    // With a time-out of 1 s the slot is overdue 11 s after its last activity; the handler
    // outlasts that by a second of monitor passes.
    eventually([&] { return s.server.get_remaining_seconds(slot) <= -11; },
               std::chrono::seconds(30));
    int now = 0;
    s.server.get_peer_address(slot, nullptr, nullptr, &now);
    rearmed_during_close = now != socket;
    close_returned = true;
  };
  ASSERT_GT(s.start(100, 1), 0);
  auto client = std::make_unique<Client>(s.port);
  s.accepted_slot();
  client->reset();
  ASSERT_TRUE(eventually([&] { return close_returned.load(); }, std::chrono::seconds(40)));
  EXPECT_FALSE(rearmed_during_close.load());
}

// How a test ends a connection while the server runs.
enum class Closer { kPeer, kDisconnect, kIdleMonitor };

struct CloserCase {
  const char* name;
  Closer closer;
  int default_timeout;  // -1: every connection is idle at once
};

constexpr CloserCase kCloserCases[] = {
    {"the peer closes", Closer::kPeer, 0},
    {"a disconnect from another thread", Closer::kDisconnect, 0},
    {"the idle monitor", Closer::kIdleMonitor, -1},
};

// A departing client's address stays readable in its on_close: a server can say who left.
TYPED_TEST(ServerEventTest, TheCloseEventSeesThePeerAddressTheAcceptEventSaw) {
  for (const CloserCase& c : kCloserCases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    std::string accept_ip, close_ip;
    int accept_port = -1, close_port = -1;
    RecordingServer<TypeParam> s;
    s.accept_hook = [&](int slot, int) {
      std::scoped_lock lock(mu);
      s.server.get_peer_address(slot, &accept_ip, &accept_port);
    };
    s.close_hook = [&](int slot, int) {
      std::scoped_lock lock(mu);
      s.server.get_peer_address(slot, &close_ip, &close_port);
    };
    ASSERT_GT(s.start(100, c.default_timeout), 0);
    Client client(s.port);
    const int client_port = client.local_port();
    const int slot = s.accepted_slot();
    if (c.closer == Closer::kPeer) client.close_now();
    if (c.closer == Closer::kDisconnect) {
      EXPECT_TRUE(s.server.disconnect_connection(slot));
    }
    ASSERT_TRUE(eventually([&] { return s.log.count('c') == 1; }));
    {
      std::scoped_lock lock(mu);
      EXPECT_EQ(accept_ip, "127.0.0.1");
      EXPECT_EQ(accept_port, client_port);
      EXPECT_EQ(close_ip, accept_ip);
      EXPECT_EQ(close_port, accept_port);
    }
    // Once the slot is re-armed for its next client, the departed one is no longer named.
    std::string ip;
    int port = -1;
    ASSERT_TRUE(eventually([&] {
      int socket = 0;
      s.server.get_peer_address(slot, &ip, &port, &socket);
      return socket != s.accepted_socket();
    }));
    EXPECT_EQ(ip, "0.0.0.0");
    EXPECT_EQ(port, 0);
  }
}

// A connection's on_close never starts before its on_accept has returned, whoever ends it
// while a slow on_accept runs: a server that lists a member in on_accept and strikes it off in
// on_close keeps no member that has left.
TYPED_TEST(ServerEventTest, AConnectionsCloseEventStartsOnlyAfterItsAcceptEventReturned) {
  constexpr int kClients = 6;
  for (const CloserCase& c : kCloserCases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    std::map<int, bool> accept_returned;  // by socket
    std::vector<int> early_closes;
    RecordingServer<TypeParam> s;
    s.accept_hook = [&](int, int socket) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      std::scoped_lock lock(mu);
      accept_returned[socket] = true;
    };
    s.close_hook = [&](int, int socket) {
      std::scoped_lock lock(mu);
      if (!accept_returned[socket]) early_closes.push_back(socket);
    };
    ASSERT_GT(s.start(100, c.default_timeout), 0);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(std::make_unique<Client>(s.port));
      if (c.closer == Closer::kPeer) clients.back()->close_now();
    }
    if (c.closer == Closer::kDisconnect) {
      // Each connection is disconnected as soon as its on_accept has begun.
      for (int n = 1; n <= kClients; ++n) s.server.disconnect_connection(s.accepted_slot(n));
    }
    ASSERT_TRUE(eventually([&] { return s.log.count('c') == kClients; }));
    EXPECT_EQ(s.log.count('a'), kClients);
    std::scoped_lock lock(mu);
    EXPECT_TRUE(early_closes.empty()) << early_closes.size() << " of " << kClients
                                      << " closes began before their accept event returned";
  }
}

// A read names at most the bytes of the last receive: asking for more gives nothing, not the
// stale bytes an earlier, longer receive left in the buffer.
TYPED_TEST(ServerEventTest, AReadPastTheBytesReceivedGivesNothing) {
  std::mutex mu;
  std::vector<std::string> exact_reads;
  std::vector<std::string> long_reads;
  RecordingServer<TypeParam> s;
  s.receive_hook = [&](int slot, int bytes, int socket) {
    std::scoped_lock lock(mu);
    exact_reads.push_back(s.server.read_received_data(slot, bytes, socket));
    long_reads.push_back(s.server.read_received_data(slot, bytes + 1, socket));
    return false;
  };
  ASSERT_GT(s.start(), 0);
  Client client(s.port);
  ASSERT_TRUE(client.write_all("xy"));
  ASSERT_EQ(client.read_exactly(2), "xy");
  ASSERT_TRUE(client.write_all("z"));
  ASSERT_EQ(client.read_exactly(1), "z");
  std::scoped_lock lock(mu);
  EXPECT_EQ(exact_reads, (std::vector<std::string>{"xy", "z"}));
  EXPECT_EQ(long_reads, (std::vector<std::string>{"", ""}));
}

// A read made after on_receive returned gives that receive's bytes, or nothing once the next
// receive has been posted; never bytes of the next receive, which the layer writes into the
// same buffer. After each event the test reads at once, and again once the client's next
// message has been written into the buffer while the only worker is held back from announcing
// it (the test holds the connection's lock, which the worker takes first).
TYPED_TEST(ServerEventTest, AReadAfterTheReceiveEventNeverGivesTheNextReceivesBytes) {
  constexpr int kMessages = 10;
  constexpr int kLength = 64;
  auto message = [](int n) { return std::string(kLength, static_cast<char>('a' + n % 26)); };
  std::atomic<int> returned{0};
  RecordingServer<TypeParam> s;
  s.workers = 1;
  s.receive_hook = [&](int, int, int) {
    ++returned;
    return true;
  };
  ASSERT_GT(s.start(), 0);
  Client client(s.port);
  const int slot = s.accepted_slot();
  const int socket = s.accepted_socket();
  auto& lock = s.instance().load_connections()->at(slot)->lock;
  ASSERT_TRUE(client.write_all(message(0)));
  int wrong_reads = 0;
  int late_reads = 0;
  for (int n = 0; n < kMessages; ++n) {
    ASSERT_TRUE(eventually([&] { return returned.load() == n + 1; }));
    ASSERT_EQ(s.log.of('r').back().value, kLength);
    const std::string at_once = s.server.read_received_data(slot, kLength, socket);
    wrong_reads += !at_once.empty() && at_once != message(n);
    // Time for the worker to post the next receive and wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    lock.enter_section();
    const bool sent = client.write_all(message(n + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time for it to arrive
    const std::string late = s.server.read_received_data(slot, kLength, socket);
    lock.leave_section();
    ASSERT_TRUE(sent);
    late_reads += !late.empty();
    wrong_reads += !late.empty() && late != message(n);
  }
  EXPECT_EQ(wrong_reads, 0) << "of " << 2 * kMessages << " reads (" << late_reads
                            << " late reads gave bytes)";
}

// The monitor counts whole seconds of idleness and closes a connection only when more of them
// than its time-out have passed: with a time-out of 1 s, not before 2 s after its last
// activity (so it is still open 1.5 s after it), and within a few passes after that.
TYPED_TEST(ServerEventTest, AnIdleConnectionIsClosedOnlyOnceMoreThanItsTimeoutHasPassed) {
  using Clock = std::chrono::steady_clock;
  std::atomic<Clock::rep> closed_at{0};
  RecordingServer<TypeParam> s;
  s.close_hook = [&](int, int) { closed_at = Clock::now().time_since_epoch().count(); };
  ASSERT_GT(s.start(), 0);
  Client client(s.port);
  const int slot = s.accepted_slot();
  const Clock::time_point touched = Clock::now();
  ASSERT_TRUE(s.server.touch_connection(slot));
  ASSERT_TRUE(s.server.set_connection_timeout(slot, 1));
  ASSERT_TRUE(eventually([&] { return closed_at.load() != 0; }));
  const auto idle_for = Clock::time_point(Clock::duration(closed_at.load())) - touched;
  EXPECT_GE(idle_for, std::chrono::seconds(2));
  EXPECT_TRUE(client.sees_end());
}

// A recycle closes overdue accepts that no client has reached; an accept that a client has
// just filled is left to its completion. To hold a filled accept back from the workers, the
// only worker waits in the first client's receive event while the monitor closes that client:
// the slot's new accept then takes the next client, who waited in the listen backlog.
TEST(ServerRecycleTest, AnAcceptThatAClientHasFilledIsLeftToItsCompletion) {
  std::atomic<bool> keep_alive{true};
  RecordingServer<IocpServer> s;
  s.workers = 1;
  s.receive_hook = [&](int slot, int bytes, int socket) {
    if (s.server.read_received_data(slot, bytes, socket) != "hold") return false;
    s.hold_event();
    return true;
  };
  // A time-out of -9 makes an accept overdue one second after it is armed and every client idle
  // at once; the time-out event keeps clients by giving them a real time-out.
  s.timeout_hook = [&](int slot) {
    if (keep_alive) s.server.set_connection_timeout(slot, 60);
  };
  ASSERT_GT(s.start(1, -9, 10, true), 0);
  Client first(s.port);
  const int slot = s.accepted_slot();
  const int first_socket = s.accepted_socket();
  ASSERT_TRUE(first.write_all("hold"));
  ASSERT_TRUE(eventually([&] { return s.log.count('r') == 1; }));
  Client second(s.port);
  keep_alive = false;
  ASSERT_TRUE(s.server.set_connection_timeout(slot, 1));
  ASSERT_TRUE(eventually([&] { return s.log.count('c', slot) == 1; }));
  auto accept_socket = [&] {
    int socket = 0;
    s.server.get_peer_address(slot, nullptr, nullptr, &socket);
    return socket;
  };
  ASSERT_TRUE(eventually([&] { return accept_socket() != first_socket; }));
  const int armed_socket = accept_socket();
  // The accept is overdue from one second after it was armed: give the monitor two seconds of
  // passes over it (or until it replaced it).
  eventually([&] {
    return s.server.get_remaining_seconds(slot) <= -12 || accept_socket() != armed_socket;
  });
  keep_alive = true;
  s.release_events();
  EXPECT_EQ(accept_socket(), armed_socket);
  EXPECT_EQ(s.accepted_slot(2), slot);
  ASSERT_TRUE(second.write_all("ping"));
  EXPECT_EQ(second.read_exactly(4), "ping");
}

}  // namespace
}  // namespace quill::iocp::testing
