// Both versions: the slot methods of an object called on another thread while the object
// starts. Until the start has prepared its slots they give their defaults; a setting that one
// of them gave true for is the slot's from then on, never overwritten by the start.
#include <stop_token>
#include <thread>
#include <vector>

#include "server_fixture.h"

namespace quill::iocp::testing {
namespace {

template <class Server>
class ServerStartSlotsTest : public FreshModuleTest<Server> {};
TYPED_TEST_SUITE(ServerStartSlotsTest, Versions);

TYPED_TEST(ServerStartSlotsTest, ASlotSettingMadeDuringTheStartIsKept) {
  constexpr int kSlots = 1000;
  constexpr int kTimeout = 100000;  // far beyond the test: the monitor never finds a slot idle
  std::vector<char> set_true(kSlots + 1, 0);  // by slot: a setting that gave true
  std::atomic<bool> calling{false};
  RecordingServer<TypeParam> s;
  {
    // A plain thread calls the slot methods over and over, from before the start until it has
    // returned (its destructor asks it to stop and joins it on every way out).
    std::jthread caller([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        // The start prepares the last slots last: settings made on them wait longest.
        for (int slot = kSlots; slot > kSlots - 10 && !stop.stop_requested(); --slot) {
          // Each slot is set once: a later setting would mend one the start overwrote.
          if (set_true[slot] == 0 && s.server.set_connection_timeout(slot, kTimeout)) {
            set_true[slot] = 1;
          }
          s.server.get_last_activity(slot);
          s.server.get_pending_send_bytes(slot);
          s.server.send_to_connection(slot, 1, "x");
          calling = true;
        }
      }
    });
    ASSERT_TRUE(eventually([&] { return calling.load(); }));
    const int started = s.start(kSlots);
    caller.request_stop();
    ASSERT_GT(started, 0);
  }
  auto table = s.instance().load_connections();
  ASSERT_EQ(static_cast<int>(table->slots.size()), kSlots);
  std::vector<int> overwritten;
  for (int slot = 1; slot <= kSlots; ++slot) {
    ServerConnection<typename TestFixture::V>& connection = *table->at(slot);
    ServerLockGuard guard(connection.lock);
    if (set_true[slot] != 0 && connection.timeout != kTimeout) overwritten.push_back(slot);
  }
  EXPECT_EQ(overwritten, std::vector<int>{}) << "slots whose setting gave true, then was lost";
}

}  // namespace
}  // namespace quill::iocp::testing
