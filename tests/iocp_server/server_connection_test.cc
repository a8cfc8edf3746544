// Both versions on loopback: accepting, echoing, closing, disconnecting, idle closes and
// recycling, stopping and restarting.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>

#include "platform/iocp/sockets.h"
#include "platform/iocp/threads.h"
#include "server_fixture.h"

namespace quill::iocp::testing {
namespace {

template <class Server>
class ServerConnectionTest : public ::testing::Test {
 protected:
  RecordingServer<Server> s;
};

using Versions = ::testing::Types<IocpServer, IocpServer2>;
TYPED_TEST_SUITE(ServerConnectionTest, Versions);

std::string random_bytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(count, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

TYPED_TEST(ServerConnectionTest, AcceptsEchoesAndClosesOnce) {
  auto& s = this->s;
  ASSERT_GT(s.start(), 0);
  auto client = std::make_unique<Client>(s.port);
  ASSERT_TRUE(client->connected());
  const int slot = s.accepted_slot();
  const int socket = s.accepted_socket();
  ASSERT_GE(slot, 1);
  ASSERT_LE(slot, 100);
  EXPECT_GT(socket, 0);
  EXPECT_EQ(s.log.of('a')[0].user_param, 7);
  EXPECT_EQ(s.server.get_connection_state(slot), 1);

  std::string ip;
  int port = 0;
  int peer_socket = 0;
  s.server.get_peer_address(slot, &ip, &port, &peer_socket);
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(port, client->local_port());
  EXPECT_EQ(peer_socket, socket);

  // Byte-exact echo of more than one receive buffer.
  const std::string data = random_bytes(300000, 1);
  std::string echoed;
  std::jthread reader([&] { echoed = client->read_exactly(data.size()); });
  ASSERT_TRUE(client->write_all(data));
  reader.join();
  EXPECT_TRUE(echoed == data);
  EXPECT_EQ(s.bad_reads.load(), 0);
  EXPECT_EQ(s.failed_sends.load(), 0);
  EXPECT_TRUE(eventually([&] { return s.server.get_pending_send_bytes(slot) == 0; }));

  client->close_now();
  ASSERT_TRUE(eventually([&] { return s.log.count('c') == 1; }));
  const auto close = s.log.of('c')[0];
  EXPECT_EQ(close.slot, slot);
  EXPECT_EQ(close.socket, socket);
  EXPECT_EQ(s.server.get_connection_state(slot), 0);
  // Re-armed with a new accept socket (just after the close event returns); the old socket
  // value no longer sends.
  EXPECT_TRUE(eventually([&] {
    s.server.get_peer_address(slot, nullptr, nullptr, &peer_socket);
    return peer_socket != socket;
  }));
  EXPECT_FALSE(s.server.send_to_connection(slot, socket, "late"));

  Client again(s.port);
  const int next_slot = s.accepted_slot(2);
  EXPECT_NE(s.accepted_socket(2), socket);
  std::string hello;
  ASSERT_TRUE(again.write_all("hello"));
  EXPECT_EQ(again.read_exactly(5), "hello");
  EXPECT_EQ(s.server.get_connection_state(next_slot), 1);
  EXPECT_EQ(s.log.count('c'), 1);
}

TYPED_TEST(ServerConnectionTest, DisconnectsFromOutsideAndFromAnEvent) {
  auto& s = this->s;
  ASSERT_GT(s.start(), 0);
  Client first(s.port);
  const int slot = s.accepted_slot();
  EXPECT_TRUE(s.server.disconnect_connection(slot));
  EXPECT_TRUE(first.sees_end());
  ASSERT_TRUE(eventually([&] { return s.log.count('c', slot) == 1; }));
  EXPECT_FALSE(s.server.disconnect_connection(slot));
  EXPECT_FALSE(s.server.disconnect_connection(0));
  EXPECT_FALSE(s.server.disconnect_connection(101));

  Client second(s.port);
  const int second_slot = s.accepted_slot(2);
  ASSERT_TRUE(second.write_all("bye"));  // the handler disconnects inside on_receive
  EXPECT_TRUE(second.sees_end());
  ASSERT_TRUE(eventually([&] { return s.log.count('c') == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(s.log.count('c'), 2);
  EXPECT_EQ(s.log.count('c', second_slot), 1 + (second_slot == slot));
}

TYPED_TEST(ServerConnectionTest, PeerResetAndHalfCloseEachCloseOnce) {
  auto& s = this->s;
  ASSERT_GT(s.start(), 0);
  Client reset(s.port);
  s.accepted_slot(1);
  Client half(s.port);
  s.accepted_slot(2);
  reset.reset();
  half.shut_write();
  ASSERT_TRUE(eventually([&] { return s.log.count('c') == 2; }));
  EXPECT_TRUE(half.sees_end());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(s.log.count('c'), 2);
}

TYPED_TEST(ServerConnectionTest, IdleConnectionsCloseUnlessTheTimeoutHandlerTouchesThem) {
  auto& s = this->s;
  ASSERT_GT(s.start(100, 0, 0, true), 0);
  Client client(s.port);
  const int slot = s.accepted_slot();
  EXPECT_FALSE(s.server.set_connection_timeout(0, 1));
  EXPECT_TRUE(s.server.set_connection_timeout(slot, 0));  // stored as 1
  EXPECT_LE(s.server.get_remaining_seconds(slot), 1);
  ASSERT_TRUE(eventually([&] { return s.log.count('t', slot) >= 2; }));
  EXPECT_EQ(s.log.count('c'), 0);
  EXPECT_EQ(s.server.get_connection_state(slot), 1);
  s.keep_alive = false;
  ASSERT_TRUE(eventually([&] { return s.log.count('c', slot) == 1; }));
  EXPECT_TRUE(client.sees_end());
}

TYPED_TEST(ServerConnectionTest, TheIdleMonitorClosesAndRecyclesOverdueAccepts) {
  auto& s = this->s;
  // A default timeout of -9 makes every waiting accept overdue after one second.
  ASSERT_GT(s.start(100, -9, 10), 0);
  int first_socket = 0;
  s.server.get_peer_address(1, nullptr, nullptr, &first_socket);
  ASSERT_GT(first_socket, 0);
  ASSERT_TRUE(eventually([&] {
    int now = 0;
    s.server.get_peer_address(1, nullptr, nullptr, &now);
    return now != first_socket && now != 0;
  }));
  // The recycled slots still accept, and a connection idle at once is closed.
  Client client(s.port);
  s.accepted_slot();
  EXPECT_TRUE(client.sees_end());
  EXPECT_TRUE(eventually([&] { return s.log.count('c') == 1; }));
  EXPECT_TRUE(eventually([&] { return s.server.get_waiting_count() == 100; }));
}

TYPED_TEST(ServerConnectionTest, StopClosesEverythingAndRestartTakesTheNextEntry) {
  auto& s = this->s;
  const int baseline = open_descriptor_count();
  const int first = s.start();
  ASSERT_GT(first, 0);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<Client>(s.port));
  s.accepted_slot(3);
  EXPECT_TRUE(eventually([&] { return s.server.get_connected_count() == 3; }));
  // The port checks see this process's connected sockets too, only the listening ones as
  // listening: a client's port here, as the server's connections share its listener's port.
  EXPECT_TRUE(holds_port_here(clients[0]->local_port(), false));
  EXPECT_FALSE(listens_here(clients[0]->local_port()));
  EXPECT_TRUE(s.server.stop_server());
  for (auto& client : clients) EXPECT_TRUE(client->sees_end());
  EXPECT_EQ(s.log.count('c'), 0);
  clients.clear();
  EXPECT_EQ(open_descriptor_count(), baseline);
  EXPECT_EQ(s.server.get_connection_state(1), 0);
  EXPECT_FALSE(s.server.stop_server());

  const int old_port = s.port;
  const int second = s.start();
  ASSERT_GT(second, 0);
  EXPECT_NE(s.port, 0);
  Client client(s.port);
  s.accepted_slot(4);
  // The first run let go of its port at once: no socket of this process listens or is
  // connected there.
  EXPECT_FALSE(holds_port_here(old_port, false));
  EXPECT_TRUE(s.server.stop_server());
}

// A stop called while no other thread holds the object's turn ends the run about a second
// later, not sooner: until then the server still listens.
TYPED_TEST(ServerConnectionTest, AStopEndsItsRunNoSoonerThanASecondAfterItWasCalled) {
  using namespace std::chrono_literals;
  auto& s = this->s;
  ASSERT_GT(s.start(), 0);
  const auto called = std::chrono::steady_clock::now();
  auto stop = std::async(std::launch::async, [&] { return s.server.stop_server(); });
  ASSERT_TRUE(eventually([&] { return !listens_here(s.port); }, 60s));
  EXPECT_GE(std::chrono::steady_clock::now() - called, 1s);
  finish_or_fail(stop, 60s, "the stop");
  EXPECT_TRUE(stop.get());
}

TYPED_TEST(ServerConnectionTest, AFailedStartReleasesWhatItMadeAndAStopFreesTheEntry) {
  auto& s = this->s;
  // Occupy a port first, so that bind fails.
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(own_address_value());
  ::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(blocker, 1);
  socklen_t length = sizeof address;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
  const int baseline = open_descriptor_count();
  using V = typename RecordingServer<TypeParam>::V;
  Event4 none4 = [](int, int, int, int) { return 0; };
  Event5 none5 = [](int, int, int, int, int) { return 0; };
  int number;
  if constexpr (V::kNumber == 1) {
    number = s.server.start_server(none4, none4, none5, own_address(), ntohs(address.sin_port));
  } else {
    number = s.server.start_server(none4, none4, none5, own_address(), ntohs(address.sin_port));
  }
  EXPECT_EQ(number, 0);
  EXPECT_GT(s.server.instance_number, 0);
  EXPECT_EQ(open_descriptor_count(), baseline);
  EXPECT_TRUE(s.server.stop_server());
  EXPECT_EQ(open_descriptor_count(), baseline);
  ::close(blocker);
}

// A start that fails once its port exists (here: the last of eight workers cannot be
// started) closes the port and the listen socket, and has waited for the worker that did start
// by the time it returns.
TYPED_TEST(ServerConnectionTest, AStartWhoseWorkerCannotStartClosesItsPortAndWaitsForTheOthers) {
  auto& s = this->s;
  const std::size_t sockets = platform::open_socket_count();
  const int threads = thread_count();
  s.workers = 8;
  platform::fail_thread_spawn_for_testing(8);
  int number;
  {
    // A start that left its port open would wait for ever for the worker that waits on it.
    auto started = std::async(std::launch::async, [&] { return s.start(); });
    if (started.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      std::fprintf(stderr, "FAILED: the failed start did not return\n");
      std::fflush(stderr);
      std::_Exit(1);
    }
    number = started.get();
  }  // the start's own thread has ended here
  EXPECT_EQ(number, 0);
  // The start's eighth spawn used the hook up, so the seven workers before it had started:
  // none of the next spawns fails.
  for (int i = 0; i < 8; ++i) {
    const platform::Handle probe = platform::spawn_thread([] { return 0; });
    EXPECT_NE(probe, 0u) << "spawn " << i + 1 << " after the start";
    platform::join_thread(probe);
    platform::close_thread_handle(probe);
  }
  platform::fail_thread_spawn_for_testing(0);
  EXPECT_GT(s.server.instance_number, 0);
  EXPECT_EQ(platform::open_socket_count(), sockets);
  // A joined thread may still be listed for a moment while it leaves.
  EXPECT_TRUE(eventually([&] { return thread_count() <= threads; }));
  EXPECT_TRUE(s.server.stop_server());
}

// A start whose monitor cannot be started (the spawn after the workers') still gives its
// number and serves; its stop stops it, and a later stop returns instead of waiting for a
// monitor that never ran.
TYPED_TEST(ServerConnectionTest, AServerWhoseMonitorCannotStartStillStops) {
  auto& s = this->s;
  platform::fail_thread_spawn_for_testing(s.workers + 1);
  const int number = s.start();
  platform::fail_thread_spawn_for_testing(0);
  ASSERT_GT(number, 0);
  ASSERT_EQ(s.instance().monitor.thread_handle, 0u);
  Client client(s.port);
  ASSERT_TRUE(client.write_all("x"));
  EXPECT_EQ(client.read_exactly(1), "x");
  EXPECT_TRUE(s.server.stop_server());
  auto again = std::async(std::launch::async, [&] { return s.server.stop_server(); });
  if (again.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::fprintf(stderr, "FAILED: a second stop did not return\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  EXPECT_FALSE(again.get());
}

}  // namespace
}  // namespace quill::iocp::testing
