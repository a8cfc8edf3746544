// Both versions: the exit routine and stops that meet a stop under way, and handlers that
// outlive the run that raised them.
#include <future>

#include "server_fixture.h"

namespace quill::iocp::testing {
namespace {

template <class Server>
class ServerLifetimeTest : public ::testing::Test {};
using Versions = ::testing::Types<IocpServer, IocpServer2>;
TYPED_TEST_SUITE(ServerLifetimeTest, Versions);

// The exit routine runs while a stop is under way, called by a handler ("quit") or by a plain
// thread: it frees the entries only once that stop and the server's threads have ended.
TYPED_TEST(ServerLifetimeTest, TheExitRoutineWaitsForAStopUnderWayAndTheServersThreads) {
  for (const bool from_handler : {true, false}) {
    SCOPED_TRACE(from_handler ? "a handler stops the server" : "a plain thread stops the server");
    std::atomic<int> stopped{-1};
    std::atomic<bool> handler_returned{false};
    RecordingServer<TypeParam> s;
    s.receive_hook = [&](int, int, int) {
      stopped = s.server.stop_server();
      handler_returned = true;
      return true;
    };
    ASSERT_GT(s.start(), 0);
    Client client(s.port);
    s.accepted_slot();
    std::thread plain;
    if (from_handler) {
      ASSERT_TRUE(client.write_all("quit"));
    } else {
      plain = std::thread([&] { stopped = s.server.stop_server(); });
    }
    ASSERT_TRUE(eventually([&] { return s.stop_began(); }));
    free_server_module();
    if (plain.joinable()) plain.join();
    EXPECT_EQ(stopped.load(), 1);
    if (from_handler) {
      EXPECT_TRUE(handler_returned.load());
    }
    init_server_module();
  }
}

// A handler stops its server and stays in its event a while; a stop from a plain thread meanwhile
// returns only once that stop has ended and the handler's thread with it.
TYPED_TEST(ServerLifetimeTest, AStopMeetingAStopUnderWayReturnsOnlyOnceTheServersThreadsEnded) {
  std::atomic<bool> handler_returned{false};
  std::atomic<int> handler_stopped{-1};
  RecordingServer<TypeParam> s;
  s.receive_hook = [&](int, int, int) {
    handler_stopped = s.server.stop_server();
    s.hold_event();
    handler_returned = true;
    return true;
  };
  ASSERT_GT(s.start(), 0);
  Client client(s.port);
  s.accepted_slot();
  ASSERT_TRUE(client.write_all("quit"));
  ASSERT_TRUE(eventually([&] { return s.stop_began(); }));
  std::atomic<bool> handler_returned_first{false};
  auto plain = std::async(std::launch::async, [&] {
    const bool result = s.server.stop_server();
    handler_returned_first = handler_returned.load();
    return result;
  });
  // Room for a stop that does not wait to come back (its own first wait is one second).
  plain.wait_for(std::chrono::seconds(3));
  s.release_events();
  ASSERT_EQ(plain.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(plain.get());  // the handler's stop stopped the server
  EXPECT_TRUE(handler_returned_first.load());
  EXPECT_EQ(handler_stopped.load(), 1);
}

// A handler restarts its server ("restart" stops it and starts the object again) while another
// handler of the same run waits in its event. That handler, of a run that has ended, then acts
// on its slot: it reaches nothing of the next run, whose client on the same slot stays.
TYPED_TEST(ServerLifetimeTest, AHandlerOfAnEndedRunReachesNothingOfTheObjectsNextRun) {
  using V = typename RecordingServer<TypeParam>::V;
  const int slots = V::kNumber == 1 ? 2 : 100;
  EventLog next_log;
  std::atomic<int> next_port{0};
  std::atomic<int> restarted{-1};
  std::atomic<int> held_slot{0};
  std::atomic<int> late_disconnect{-1};
  std::atomic<int> late_state{-1};
  std::atomic<bool> held_returned{false};
  // The next run's handlers, which the first run's restart hands over.
  Event4 on_accept = [&](int slot, int socket, int, int) {
    next_log.add({'a', slot, socket, 0, 0, 0});
    return 0;
  };
  Event4 on_close = [&](int slot, int socket, int, int) {
    next_log.add({'c', slot, socket, 0, 0, 0});
    return 0;
  };
  Event5 on_receive;  // echoes through the object, once it is there
  RecordingServer<TypeParam> s;
  on_receive = [&](int slot, int bytes, int socket, int, int) {
    s.server.send_to_connection(slot, socket, s.server.read_received_data(slot, bytes, socket));
    return 0;
  };
  s.receive_hook = [&](int slot, int bytes, int socket) {
    const std::string data = s.server.read_received_data(slot, bytes, socket);
    if (data == "hold") {
      held_slot = slot;
      s.hold_event();
      late_disconnect = s.server.disconnect_connection(slot);
      late_state = s.server.get_connection_state(slot);
      held_returned = true;
    } else if (data == "restart") {
      const int port = probe_free_port();
      int number;
      if constexpr (V::kNumber == 1) {
        number =
            s.server.start_server(on_accept, on_close, on_receive, own_address(), port, 2, slots);
      } else {
        number = s.server.start_server(on_accept, on_close, on_receive, own_address(), port, 2,
                                       slots, 0, 0, 0, "");
      }
      next_port = port;
      restarted = number;
    }
    return true;
  };
  ASSERT_GT(s.start(slots), 0);
  Client held(s.port);
  const int slot = s.accepted_slot(1);
  Client restarter(s.port);
  s.accepted_slot(2);
  ASSERT_TRUE(held.write_all("hold"));
  ASSERT_TRUE(eventually([&] { return held_slot.load() == slot; }));
  ASSERT_TRUE(restarter.write_all("restart"));
  ASSERT_TRUE(eventually([&] { return restarted.load() != -1; }, std::chrono::seconds(30)));
  ASSERT_GT(restarted.load(), 0);
  // Clients of the next run until one takes the held handler's slot.
  std::vector<std::unique_ptr<Client>> clients;
  int found = 0;
  for (int n = 1; n <= slots + 1 && found == 0; ++n) {
    clients.push_back(std::make_unique<Client>(next_port.load()));
    if (!eventually([&] { return next_log.count('a') >= n; })) break;
    if (next_log.of('a')[n - 1].slot == slot) found = n;
  }
  ASSERT_GT(found, 0);
  s.release_events();
  ASSERT_TRUE(eventually([&] { return held_returned.load(); }));
  EXPECT_EQ(late_disconnect.load(), 0);
  EXPECT_EQ(late_state.load(), 0);
  Client& next = *clients[found - 1];
  ASSERT_TRUE(next.write_all("ping"));
  EXPECT_EQ(next.read_exactly(4), "ping");
  EXPECT_EQ(next_log.count('c', slot), 0);
}

}  // namespace
}  // namespace quill::iocp::testing
