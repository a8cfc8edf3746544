// Both versions: which objects and threads reach a server. A handler of one server reaches
// another server (its methods, and its stop, which waits for that server's threads); a copy of
// a started object reaches the object's server; a handler of an ended run cannot stop the
// object's next run, nor start the object again.
#include <future>

#include "server_fixture.h"

namespace quill::iocp::testing {
namespace {

template <class Server>
class ServerReachTest : public ::testing::Test {};
using Versions = ::testing::Types<IocpServer, IocpServer2>;
TYPED_TEST_SUITE(ServerReachTest, Versions);

// A handler of server A stops server B while a handler of B stays in its event: A's thread is
// none of B's, so the stop returns only once B's threads, that handler's included, have ended.
TYPED_TEST(ServerReachTest, AHandlerStoppingAnotherServerWaitsForThatServersThreads) {
  std::atomic<bool> b_entered{false};
  std::atomic<bool> b_returned{false};
  std::atomic<int> b_stopped{-1};
  std::atomic<int> b_returned_before_stop{-1};
  std::atomic<bool> a_returned{false};
  RecordingServer<TypeParam> b;
  RecordingServer<TypeParam> a;  // its handler uses b: it goes first
  // On every way out B's held handler is let go first, so that A's handler's stop of B ends.
  const OnScopeExit release_b([&] { b.release_events(); });
  b.receive_hook = [&](int, int, int) {
    b_entered = true;
    b.hold_event();
    b_returned = true;
    return true;
  };
  a.receive_hook = [&](int, int, int) {
    b_stopped = b.server.stop_server();
    b_returned_before_stop = b_returned.load();
    a_returned = true;
    return true;
  };
  ASSERT_GT(a.start(), 0);
  ASSERT_GT(b.start(), 0);
  Client a_client(a.port);
  Client b_client(b.port);
  a.accepted_slot();
  b.accepted_slot();
  ASSERT_TRUE(b_client.write_all("hold"));
  ASSERT_TRUE(eventually([&] { return b_entered.load(); }));
  ASSERT_TRUE(a_client.write_all("stop b"));
  ASSERT_TRUE(eventually([&] { return b.stop_began(); }));
  // Room for a stop that does not wait for B's handler to come back (the rest of its own
  // waits takes about four seconds).
  eventually([&] { return a_returned.load(); }, std::chrono::seconds(8));
  b.release_events();
  ASSERT_TRUE(eventually([&] { return a_returned.load(); }, std::chrono::seconds(60)));
  EXPECT_EQ(b_stopped.load(), 1);
  EXPECT_EQ(b_returned_before_stop.load(), 1);
}

// A handler of server A calls the methods of server B: they act on B as from any other thread.
TYPED_TEST(ServerReachTest, AHandlerOfOneServerReachesAnotherServersMethods) {
  std::atomic<int> b_slot{0};
  std::atomic<int> b_socket{0};
  std::atomic<int> state{-1};
  std::atomic<int> connected{-1};
  std::atomic<int> sent{-1};
  std::atomic<bool> a_returned{false};
  RecordingServer<TypeParam> b;
  RecordingServer<TypeParam> a;  // its handler uses b: it goes first
  b.echo = false;
  a.receive_hook = [&](int, int, int) {
    state = b.server.get_connection_state(b_slot);
    connected = b.server.get_connected_count();
    sent = b.server.send_to_connection(b_slot, b_socket, "from a");
    a_returned = true;
    return true;
  };
  ASSERT_GT(a.start(), 0);
  ASSERT_GT(b.start(), 0);
  Client b_client(b.port);
  b_slot = b.accepted_slot();
  b_socket = b.accepted_socket();
  // The count is the monitor's last pass: B's client is counted once a pass has seen it.
  ASSERT_TRUE(eventually([&] { return b.server.get_connected_count() == 1; }));
  Client a_client(a.port);
  a.accepted_slot();
  ASSERT_TRUE(a_client.write_all("go"));
  ASSERT_TRUE(eventually([&] { return a_returned.load(); }));
  EXPECT_EQ(state.load(), 1);
  EXPECT_EQ(connected.load(), 1);
  ASSERT_EQ(sent.load(), 1);
  EXPECT_EQ(b_client.read_exactly(6), "from a");
}

// A copy of a started object names the same server: its methods reach the server's
// connections, and its stop stops the server.
TYPED_TEST(ServerReachTest, ACopyOfAStartedObjectReachesItsServer) {
  RecordingServer<TypeParam> s;
  s.echo = false;
  ASSERT_GT(s.start(), 0);
  Client client(s.port);
  const int slot = s.accepted_slot();
  const int socket = s.accepted_socket();
  ASSERT_TRUE(eventually([&] { return s.server.get_connected_count() == 1; }));
  TypeParam copy(s.server);
  EXPECT_EQ(copy.get_connected_count(), 1);
  EXPECT_EQ(copy.get_connection_state(slot), 1);
  ASSERT_TRUE(copy.send_to_connection(slot, socket, "via copy"));
  EXPECT_EQ(client.read_exactly(8), "via copy");
  EXPECT_TRUE(copy.stop_server());
  EXPECT_TRUE(client.sees_end());
}

// A handler of run 1 waits in its event while another handler restarts the object. The waiting
// handler, now of an ended run, then stops the object or starts it: it stops nothing and
// starts nothing, so the next run still serves its clients, and the object's own stop then
// leaves no port of it listening.
TYPED_TEST(ServerReachTest, AHandlerOfAnEndedRunCannotStopOrStartTheObject) {
  for (const bool late_start : {false, true}) {
    SCOPED_TRACE(late_start ? "the late handler starts the object" : "it stops the object");
    std::atomic<int> next_port{0};
    std::atomic<int> restarted{-1};
    std::atomic<bool> held{false};
    std::atomic<int> late_result{-1};
    std::atomic<bool> held_returned{false};
    const int late_port = probe_free_port();
    // The handlers of the starts the first run's handlers make.
    Event4 none = [](int, int, int, int) { return 0; };
    Event5 echo;  // echoes through the object, once it is there
    RecordingServer<TypeParam> s;
    echo = [&](int slot, int bytes, int socket, int, int) {
      s.server.send_to_connection(slot, socket, s.server.read_received_data(slot, bytes, socket));
      return 0;
    };
    s.receive_hook = [&](int slot, int bytes, int socket) {
      const std::string data = s.server.read_received_data(slot, bytes, socket);
      if (data == "hold") {
        held = true;
        s.hold_event();
        late_result = late_start ? s.server.start_server(none, none, echo, own_address(), late_port)
                                 : s.server.stop_server();
        held_returned = true;
      } else if (data == "restart") {
        const int port = probe_free_port();
        const int number = s.server.start_server(none, none, echo, own_address(), port, 2);
        next_port = port;
        restarted = number;
      }
      return true;
    };
    ASSERT_GT(s.start(), 0);
    Client holder(s.port);
    s.accepted_slot(1);
    Client restarter(s.port);
    s.accepted_slot(2);
    const auto first_run = s.instance().run_threads;
    ASSERT_TRUE(holder.write_all("hold"));
    ASSERT_TRUE(eventually([&] { return held.load(); }));
    ASSERT_TRUE(restarter.write_all("restart"));
    ASSERT_TRUE(eventually([&] { return restarted.load() != -1; }, std::chrono::seconds(30)));
    ASSERT_GT(restarted.load(), 0);
    s.release_events();
    ASSERT_TRUE(eventually([&] { return held_returned.load(); }, std::chrono::seconds(30)));
    EXPECT_EQ(late_result.load(), 0);
    {
      Client next(next_port.load());
      ASSERT_TRUE(next.write_all("ping"));
      EXPECT_EQ(next.read_exactly(4), "ping");
    }
    EXPECT_TRUE(s.server.stop_server());
    EXPECT_FALSE(listens_here(next_port.load()));
    EXPECT_FALSE(listens_here(late_port));
    EXPECT_TRUE(eventually([&] { return !first_run->threads_running(); }));
  }
}

}  // namespace
}  // namespace quill::iocp::testing
