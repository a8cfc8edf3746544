// Both versions: the methods of an object called on other threads while the object starts. Until
// the start has prepared its slots they give their defaults; a setting that one of them gave true
// for is the slot's from then on, never overwritten by the start.
#include <stop_token>
#include <string_view>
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
  // The start prepares the last slots last: calls on them meet the start longest.
  constexpr int kFirstSlotCalled = kSlots - 9;
  auto methods = method_cases<TypeParam>();
  std::erase_if(methods, [](const auto& method) {
    return std::string_view(method.name) == "set_connection_timeout";  // the tracked setting
  });
  std::vector<char> set_true(kSlots + 1, 0);  // by slot: a setting that gave true
  std::atomic<bool> setting{false};
  std::atomic<bool> calling{false};
  RecordingServer<TypeParam> s;
  {
    // From before the start until it has returned, one plain thread sets each slot's timeout
    // until that gives true, and another calls every other method over and over. Their
    // destructors ask them to stop and join them on every way out.
    std::jthread setter([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        for (int slot = kSlots; slot >= kFirstSlotCalled && !stop.stop_requested(); --slot) {
          // Each slot is set once: a later setting would mend one the start overwrote.
          if (set_true[slot] == 0 && s.server.set_connection_timeout(slot, kTimeout)) {
            set_true[slot] = 1;
          }
          setting = true;
        }
      }
    });
    std::jthread caller([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        for (int slot = kSlots; slot >= kFirstSlotCalled && !stop.stop_requested(); --slot) {
          for (const auto& method : methods) method.gives_default(s.server, slot, 1);
          calling = true;
        }
      }
    });
    ASSERT_TRUE(eventually([&] { return setting.load() && calling.load(); }));
    const int started = s.start(kSlots);
    setter.request_stop();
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
