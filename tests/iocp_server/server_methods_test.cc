// Start-up clamps, sending rules, receive sizes and the ownership of entries.
#include "server_fixture.h"

namespace quill::iocp::testing {
namespace {

// Gives an accept or close handler that ignores its four arguments and returns 0, for starts whose
// test needs no event.
Event4 none4() {
  return [](int, int, int, int) { return 0; };
}
// The receive-handler counterpart of none4: ignores five arguments, returns 0.
Event5 none5() {
  return [](int, int, int, int, int) { return 0; };
}

TEST(ServerStartTest, DefaultsAndClampsOfBothVersions) {
  IocpServer first;
  const int port = probe_free_port();
  // Zero and negative arguments fall back to defaults: the assertions below expect 3 workers, 100
  // slots, a 60-second timeout and a recycle limit of 1.
  const int n = first.start_server(none4(), none4(), none5(), own_address(), port, 0, 0, -4, 0, -2);
  ASSERT_GT(n, 0);
  auto& a = *module_globals<FirstVersion>().server_instances[n - 1];
  EXPECT_EQ(a.worker_count, 3);
  EXPECT_EQ(a.max_connections, 100);
  EXPECT_EQ(a.user_param, 0);
  EXPECT_EQ(a.default_timeout, 60);
  EXPECT_EQ(a.recycle_limit, 1);
  EXPECT_EQ(a.bind_address, own_address());
  EXPECT_FALSE(a.on_timeout);
  EXPECT_GT(a.state_changed_at, 0);
  // A limit of 3 is raised to 10 and the call still reports success, so a low value is clamped
  // rather than refused.
  EXPECT_TRUE(first.set_recycle_limit(3));
  EXPECT_EQ(a.recycle_limit, 10);
  // The first version raises a timeout of -1 to 1 second, both server-wide and, below, for one
  // slot given 0.
  EXPECT_TRUE(first.set_default_timeout(-1));
  EXPECT_EQ(a.default_timeout, 1);
  EXPECT_TRUE(first.set_connection_timeout(5, 0));
  EXPECT_EQ(a.load_connections()->at(5)->timeout, 1);
  // A receive size of 100 is raised to 4096 bytes, the smallest the slot keeps.
  EXPECT_TRUE(first.set_receive_buffer_size(5, 0, 100));
  EXPECT_EQ(a.load_connections()->at(5)->sizes.wanted_receive_size, 4096);
  EXPECT_FALSE(first.touch_connection(101));  // outside the slots: the default

  struct Case {
    int asked, slots;
  };
  // Each case pairs the asked slot count with the count the second version keeps: 50 becomes 500,
  // 0 becomes 100, and 100 and 150 stay as asked.
  for (Case c : {Case{50, 500}, Case{0, 100}, Case{100, 100}, Case{150, 150}}) {
    IocpServer2 second;
    const int m = second.start_server(none4(), none4(), none5(), "no.such.host.invalid",
                                      probe_free_port(), 1, c.asked, 0, -5);
    ASSERT_GT(m, 0);
    auto& b = *module_globals<SecondVersion>().server_instances[m - 1];
    EXPECT_EQ(b.max_connections, c.slots) << c.asked;
    EXPECT_EQ(b.bind_address, "0.0.0.0");  // an address that does not resolve
    // Unlike the first version, which raised -1 to 1, the second keeps a timeout of -5 as given.
    EXPECT_EQ(b.default_timeout, -5);
  }
}

TEST(ServerSendTest, SocketPendingTimeoutAndAGreetingFromTheAcceptEvent) {
  // A greeting sent from on_accept, on the worker that raised it.
  std::atomic<int> greeted{0};
  RecordingServer<IocpServer2> s;
  s.echo = false;
  ASSERT_GT(s.start(), 0);
  // The running object is started again with an accept handler that sends a greeting; s.port is
  // set inside the argument list so the client below connects to the new port.
  ASSERT_GT(s.server.start_server(
                [&](int slot, int socket, int, int) {
                  if (s.server.send_to_connection(slot, socket, "hi")) ++greeted;
                  return 0;
                },
                none4(), none5(), own_address(), s.port = probe_free_port(), 2, 100, 0, 0, 0, ""),
            0);
  Client client(s.port);
  EXPECT_EQ(client.read_exactly(2), "hi");
  // The client can read the greeting before the event has counted it and returned.
  EXPECT_TRUE(eventually([&] { return greeted.load() == 1; }));
  auto& instance = *module_globals<SecondVersion>().server_instances[s.server.instance_number - 1];
  auto table = instance.load_connections();
  int slot = 0;  // the slot was marked connected before the event ran
  // Takes the first connected slot in 1..100; the loop ends once slot is nonzero.
  for (int i = 1; i <= 100 && slot == 0; ++i) slot = table->at(i)->state ? i : 0;
  ASSERT_GT(slot, 0);
  const int socket = static_cast<int>(table->at(slot)->socket);
  // Each of these sends is refused: empty data, a socket that is not the slot's, and the slots 0
  // and 101, which lie outside 1..100.
  EXPECT_FALSE(s.server.send_to_connection(slot, socket, ""));
  EXPECT_FALSE(s.server.send_to_connection(slot, socket + 1, "x"));
  EXPECT_FALSE(s.server.send_to_connection(0, socket, "x"));
  EXPECT_FALSE(s.server.send_to_connection(101, socket, "x"));
  int pending = -1;
  // The pending pointer receives the slot's unsent byte count after queueing.
  EXPECT_TRUE(s.server.send_to_connection(slot, socket, "abc", &pending, 1));
  EXPECT_GE(pending, 0);
  EXPECT_EQ(table->at(slot)->timeout, 60);  // 1 or less leaves it
  EXPECT_TRUE(s.server.send_to_connection(slot, socket, "def", nullptr, 30));
  EXPECT_EQ(table->at(slot)->timeout, 30);
  EXPECT_EQ(client.read_exactly(6), "abcdef");
  // Once the client has read all six bytes, the backlog drains to 0, and both pending-byte getters
  // agree.
  EXPECT_TRUE(eventually([&] { return s.server.read_pending_send_bytes(slot) == 0; }));
  EXPECT_EQ(s.server.get_pending_send_bytes(slot), s.server.read_pending_send_bytes(slot));
}

TEST(ServerSendTest, APeerThatNeverReadsCannotMakeTheBacklogGrowWithoutBound) {
  RecordingServer<IocpServer> s;
  s.echo = false;
  ASSERT_GT(s.start(), 0);
  Client client(s.port);  // never reads
  const int slot = s.accepted_slot();
  const int socket = s.accepted_socket();
  const std::string chunk(256 * 1024, 'z');
  bool refused = false;
  // Up to 200 sends of 262,144 bytes each; since the client never reads, the backlog grows until a
  // send is refused.
  for (int i = 0; i < 200 && !refused; ++i) {
    refused = !s.server.send_to_connection(slot, socket, chunk);
  }
  EXPECT_TRUE(refused);
  // The backlog may exceed 1,000,000 by at most the one chunk that crossed it: 1,262,144 bytes.
  EXPECT_LE(s.server.get_pending_send_bytes(slot), 1'000'000 + static_cast<int>(chunk.size()));
}

TEST(ServerReceiveTest, FirstVersionReceiveSizesAndReadBounds) {
  RecordingServer<IocpServer> s;
  ASSERT_GT(s.start(), 0);
  auto client = std::make_unique<Client>(s.port);
  const int slot = s.accepted_slot();
  const int socket = s.accepted_socket();
  // Caps this slot's later receives at 8192 bytes, which the largest logged receive below must
  // respect.
  EXPECT_TRUE(s.server.set_receive_buffer_size(slot, 0, 8192));
  ASSERT_TRUE(client->write_all("a"));  // the receive posted before the change is 40960 bytes
  EXPECT_EQ(client->read_exactly(1), "a");
  const std::string big(100000, 'q');
  std::string echoed;
  // Reading on another thread while writing lets the 100,000-byte echo flow back without the write
  // waiting on a full return path.
  std::jthread reader([&] { echoed = client->read_exactly(big.size()); });
  ASSERT_TRUE(client->write_all(big));
  reader.join();
  EXPECT_TRUE(echoed == big);
  int largest = 0;
  for (const auto& e : s.log.of('r')) largest = std::max(largest, e.value);
  EXPECT_LE(largest, 8192);
  // Reads past the last receive's bytes, or for another socket, give nothing.
  EXPECT_EQ(s.server.read_received_data(slot, 40000, socket), "");
  EXPECT_EQ(s.server.read_received_data(slot, 1, socket + 1), "");
  EXPECT_EQ(s.server.read_received_data(slot, 0, socket), "");
  client.reset();
  ASSERT_TRUE(eventually([&] { return s.log.count('c') == 1; }));
  // The slot's next connection starts again at 4096 bytes a receive.
  std::vector<std::unique_ptr<Client>> more;
  // Connects new clients until one lands on the closed slot; accepted_slot(2 + i) waits for the (2
  // + i)th accept.
  for (int i = 0; i < 100 && s.server.get_connection_state(slot) == 0; ++i) {
    more.push_back(std::make_unique<Client>(s.port));
    s.accepted_slot(2 + i);
  }
  ASSERT_EQ(s.server.get_connection_state(slot), 1);
  auto table = module_globals<FirstVersion>().server_instances[s.number - 1]->load_connections();
  EXPECT_TRUE(eventually([&] { return s.server.get_connection_state(slot) == 1; }));
  std::string last_wanted;
  EXPECT_TRUE(eventually([&] {
    // The wanted size is read under the slot's section lock, as a worker may be setting it at the
    // same time.
    table->at(slot)->lock.enter_section();
    const int wanted = table->at(slot)->sizes.wanted_receive_size;
    table->at(slot)->lock.leave_section();
    return wanted == 4096;
  }));
}

TEST(ServerOwnerTest, AStaleObjectCannotReachTheServerThatTookItsEntry) {
  IocpServer2 old_owner;
  const int port = probe_free_port();
  const int n = old_owner.start_server(none4(), none4(), none5(), own_address(), port);
  ASSERT_GT(n, 0);
  ASSERT_TRUE(old_owner.stop_server());
  std::this_thread::sleep_for(std::chrono::seconds(1));  // past the entry's reuse delay
  // Take entries until the old one is handed out again.
  std::vector<std::unique_ptr<IocpServer2>> others;
  int taken = 0;
  // Starts up to 10 other objects until one is handed entry n again.
  for (int i = 0; i < 10 && taken != n; ++i) {
    others.push_back(std::make_unique<IocpServer2>());
    taken =
        others.back()->start_server(none4(), none4(), none5(), own_address(), probe_free_port());
  }
  ASSERT_EQ(taken, n);
  IocpServer2& owner = *others.back();
  // The stale object still holds number n, yet every call on it gives its default: false or 0.
  EXPECT_EQ(old_owner.instance_number, n);
  EXPECT_FALSE(old_owner.set_default_timeout(9));
  EXPECT_EQ(old_owner.get_waiting_count(), 0);
  EXPECT_FALSE(old_owner.disconnect_connection(1));
  EXPECT_FALSE(old_owner.stop_server());
  EXPECT_TRUE(owner.set_default_timeout(9));  // the new owner's server still runs
  // Bit 0 of the entry's flags is still set, so the refused stop changed nothing of the new
  // owner's run.
  EXPECT_EQ(module_globals<SecondVersion>().server_instances[n - 1]->flags & 1, 1);
}

}  // namespace
}  // namespace quill::iocp::testing
