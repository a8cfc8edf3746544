// Start-up and exit of the module, the lock and thread classes, and the server object's
// utility methods and defaults.
#include <atomic>

#include "gtest/gtest.h"
#include "platform/iocp/lock_handles.h"
#include "server_test_support.h"

namespace quill::iocp::testing {
namespace {

// Every test process of this binary gets the module's tables.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ServerModuleEnvironment);

// Checks that version V's module tables were built afresh with `size` entries each. Every instance
// must have no flags, no state-change time, its own lock section, 10 idle connection slots each
// with a lock, and 10 workers and a monitor with no thread handle. A failed ASSERT here returns
// only from this helper.
template <class V>
void expect_fresh_tables(int size) {
  ModuleGlobals<V>& g = module_globals<V>();
  ASSERT_EQ(static_cast<int>(g.server_instances.size()), size);
  ASSERT_EQ(static_cast<int>(g.server_holders_a.size()), size);
  ASSERT_EQ(static_cast<int>(g.server_holders_b.size()), size);
  EXPECT_EQ(g.winsock_ready, 1);
  EXPECT_FALSE(g.module_label.empty());
  for (const auto& entry : g.server_instances) {
    EXPECT_EQ(entry->flags, 0);
    EXPECT_EQ(entry->state_changed_at, 0);
    // A section handle of 0 means no section was created.
    EXPECT_NE(entry->lock.section_handle, 0u);
    ASSERT_EQ(entry->connections->slots.size(), 10u);
    for (const auto& connection : entry->connections->slots) {
      EXPECT_NE(connection->lock.section_handle, 0u);
      EXPECT_EQ(connection->state, 0);
    }
    ASSERT_EQ(entry->workers.size(), 10u);
    for (const auto& worker : entry->workers) EXPECT_EQ(worker->thread_handle, 0u);
    EXPECT_EQ(entry->monitor.thread_handle, 0u);
  }
  EXPECT_EQ(g.server_holders_a[0]->items.size(), 1u);
  EXPECT_EQ(g.server_holders_a[0]->items[0].texts.size(), 1u);
  EXPECT_EQ(g.server_holders_a[0]->server.instance_number, 0);
  EXPECT_EQ(g.server_holders_b[0]->items.size(), 1u);
}

// The first version's tables are built with 100 entries and the second's with 10. Both lock
// handles are kept, so that a failing delete_lock_handle after the exit shows the exit already
// deleted each of them.
TEST(ServerModuleTest, StartUpBuildsBothTablesAndExitFreesThemOnce) {
  // Earlier tests of this process took entries: start from a module set up afresh.
  free_server_module();
  init_server_module();
  expect_fresh_tables<FirstVersion>(100);
  expect_fresh_tables<SecondVersion>(10);
  const Handle table_lock = module_globals<FirstVersion>().instance_table_lock.section_handle;
  const Handle entry_lock =
      module_globals<SecondVersion>().server_instances[0]->lock.section_handle;
  free_server_module();
  EXPECT_TRUE(module_globals<FirstVersion>().server_instances.empty());
  EXPECT_TRUE(module_globals<SecondVersion>().server_holders_b.empty());
  EXPECT_EQ(module_globals<FirstVersion>().instance_table_lock.section_handle, 0u);
  EXPECT_FALSE(platform::delete_lock_handle(table_lock));  // deleted already, once
  EXPECT_FALSE(platform::delete_lock_handle(entry_lock));
  // The module is built again at the end because the other tests of this process use its tables.
  free_server_module();  // a second exit does nothing
  init_server_module();  // the other tests of this process need the tables again
  expect_fresh_tables<FirstVersion>(100);
}

// Exiting the module while a server still runs must end the client's connection. The descriptor
// count must also fall back to the value taken before the start, so every handle the server opened
// is closed.
TEST(ServerModuleTest, ExitStopsAServerThatStillRuns) {
  IocpServer2 server;
  const int port = probe_free_port();
  Event4 none4 = [](int, int, int, int) { return 0; };
  Event5 none5 = [](int, int, int, int, int) { return 0; };
  const int baseline = open_descriptor_count();
  ASSERT_GT(server.start_server(none4, none4, none5, own_address(), port), 0);
  Client client(port);
  free_server_module();
  EXPECT_TRUE(client.sees_end());
  client.close_now();
  EXPECT_EQ(open_descriptor_count(), baseline);
  // Restores the tables for later tests.
  init_server_module();
}

// Copies share one section handle. Deleting through a copy zeroes only that copy's handle, and a
// second delete with no section gives true. The original keeps the stale value and refuses to
// delete it, and entering or leaving a deleted section is ignored.
TEST(ServerLockTest, CopiesShareOneSectionThatIsDeletedOnce) {
  ServerLock lock;
  const Handle first = lock.section_handle;
  ASSERT_NE(first, 0u);
  EXPECT_NE(lock.create_section(), first);  // the old section is deleted
  EXPECT_FALSE(platform::delete_lock_handle(first));
  {
    ServerLock copy(lock);
    EXPECT_EQ(copy.section_handle, lock.section_handle);
    EXPECT_TRUE(copy.delete_section());
    EXPECT_EQ(copy.section_handle, 0u);
    EXPECT_TRUE(copy.delete_section());  // no section: true
  }
  const Handle stale = lock.section_handle;
  EXPECT_FALSE(lock.delete_section());  // refused: the copy deleted it
  EXPECT_EQ(lock.section_handle, stale);
  lock.enter_section();  // ignored on a deleted section
  lock.leave_section();
}

// Closing a handle that was never spawned gives false. Closing it right after the spawn does not
// wait for the thread, which still runs with its parameter and sets seen to 42 later.
TEST(ServerThreadTest, SpawnAndCloseWithoutWaiting) {
  ServerThread thread;
  EXPECT_FALSE(thread.close_thread_handle());
  std::atomic<int> seen{0};
  ASSERT_NE(thread.spawn_thread([&](int parameter) { return seen = parameter; }, 42), 0u);
  EXPECT_TRUE(thread.close_thread_handle());
  EXPECT_EQ(thread.thread_handle, 0u);
  EXPECT_TRUE(eventually([&] { return seen.load() == 42; }));
  ServerThread empty;  // destroying an object without a handle does nothing
}

TEST(IocpServerTest, UtilityMethods) {
  IocpServer server;
  std::int32_t cell = 7;
  // The call stores 9 and gives back the 7 it replaced.
  EXPECT_EQ(server.swap_memory_cell(&cell, 9), 7);
  EXPECT_EQ(cell, 9);
  // The arguments are ignored: one object always gives the same address, while a copy gives a
  // different one yet shares the lock's section.
  EXPECT_EQ(server.get_self_address(1, 2), server.get_self_address(3, 4));
  IocpServer copy(server);
  EXPECT_NE(copy.get_self_address(0, 0), server.get_self_address(0, 0));
  EXPECT_EQ(copy.lock.section_handle, server.lock.section_handle);
  EXPECT_EQ(server.get_module_version(), "1.1.2");
}

// Checks an object whose server never started. Each per-connection call fails or gives zero or an
// empty string, and out-parameters (pending, ip, port) keep the values they had. The server-wide
// setters and stop_server also fail.
template <class Server>
void expect_defaults(Server& server) {
  EXPECT_EQ(server.get_last_activity(1), 0);
  EXPECT_FALSE(server.touch_connection(1));
  EXPECT_FALSE(server.set_connection_timeout(1, 5));
  EXPECT_EQ(server.get_remaining_seconds(1), 0);
  int pending = -1;
  EXPECT_FALSE(server.send_to_connection(1, 1, "x", &pending));
  EXPECT_EQ(pending, -1);
  EXPECT_EQ(server.get_pending_send_bytes(1), 0);
  EXPECT_FALSE(server.disconnect_connection(1));
  EXPECT_EQ(server.read_received_data(1, 5, 1), "");
  std::string ip = "unchanged";
  int port = -1;
  server.get_peer_address(1, &ip, &port);
  EXPECT_EQ(ip, "unchanged");
  EXPECT_EQ(port, -1);
  EXPECT_FALSE(server.set_user_value(1, 3));
  EXPECT_EQ(server.get_user_value(1), 0);
  EXPECT_EQ(server.get_waiting_count(), 0);
  EXPECT_EQ(server.get_connected_count(), 0);
  EXPECT_EQ(server.get_connection_state(1), 0);
  EXPECT_FALSE(server.set_recycle_limit(20));
  EXPECT_FALSE(server.set_default_timeout(20));
  EXPECT_FALSE(server.stop_server());
}

// Each version also has one call the other lacks, and it is checked the same way.
TEST(IocpServerTest, AnObjectWithoutAServerGivesDefaults) {
  IocpServer first;
  expect_defaults(first);
  EXPECT_FALSE(first.set_receive_buffer_size(1, 0, 8192));
  IocpServer2 second;
  expect_defaults(second);
  EXPECT_EQ(second.read_pending_send_bytes(1), 0);
}

}  // namespace
}  // namespace quill::iocp::testing
