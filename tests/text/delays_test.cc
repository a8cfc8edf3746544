#include "collector/text/delays.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/thread_stop.h"

namespace quill::collector {
namespace {

// A fake clock: every sleep advances the ticks by the slept time plus a stretch.
struct FakeClock {
  uint32_t now = 0;
  int stretch = 0;      // extra ms each sleep of a full slice takes
  int stop_after = -1;  // the sleep with this index reports a stop
  std::vector<int> sleeps;
  int steps = 0;

  SlicedWaitHooks hooks() {
    return SlicedWaitHooks{[this](int ms) {
                             sleeps.push_back(ms);
                             now += static_cast<uint32_t>(ms + (ms == kSliceMs ? stretch : 0));
                             return static_cast<int>(sleeps.size()) - 1 == stop_after;
                           },
                           [this] { return now; }, [this] { ++steps; }};
  }
};

struct SliceCase {
  int duration, stretch;
  uint32_t start_ticks;
  std::vector<int> expected_sleeps;
};

std::vector<int> slices(int n, int rest = -1) {
  std::vector<int> v(static_cast<size_t>(n), kSliceMs);
  if (rest >= 0) v.push_back(rest);
  return v;
}

TEST(SlicedWait, SliceAlgorithm) {
  const SliceCase cases[] = {
      {0, 0, 0, {0}},
      {-5, 0, 0, {0}},
      {14, 0, 0, {14}},
      {15, 0, 0, {15}},
      {20, 0, 0, {15, 5}},
      {20, 5, 0, {15}},       // the stretched slice already covers 20 ms
      {30, 0, 0, {15, 15}},   // no remainder sleep: 30 % 15 == 0
      {30, -1, 0, {15, 15}},  // ticks behind after both slices: still no remainder
      {1000, 0, 0, slices(66, 10)},
      {1000, 1, 0, slices(63)},  // 16 ms slices end the wait after the 63rd
      {1000, -2, 0, slices(66, 10)},
      // A wrap of the tick count does not stretch the wait.
      {1000, 0, 0xFFFFFFF0u, slices(66, 10)},
      {1000, 1, 0xFFFFFF00u, slices(63)},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    clock.now = c.start_ticks;
    clock.stretch = c.stretch;
    run_sliced_wait(c.duration, clock.hooks());
    EXPECT_EQ(clock.sleeps, c.expected_sleeps) << c.duration << "ms stretch " << c.stretch;
    EXPECT_EQ(clock.steps, static_cast<int>(c.expected_sleeps.size())) << c.duration;
  }
}

TEST(SlicedWait, EndsAtOnceWhenASleepIsStopped) {
  FakeClock clock;
  clock.stop_after = 2;
  run_sliced_wait(1000, clock.hooks());
  EXPECT_EQ(clock.sleeps.size(), 3u);
  EXPECT_EQ(clock.steps, 2);  // no event step after the stopped sleep
}

// While a scope lives, the waits of the thread that made it go through its hooks, and those of
// other threads do not; when an inner scope ends, the outer one's hooks take the waits again.
TEST(ScopedWaitHooks, NestedScopesRestoreTheOuterHooks) {
  FakeClock outer;
  FakeClock inner;
  {
    ScopedWaitHooks outer_scope(outer.hooks());
    delay_with_events(5);
    {
      ScopedWaitHooks inner_scope(inner.hooks());
      delay_in_slices(20);
      std::thread([] { delay_with_events(1); }).join();
    }
    delay_with_events(30);
  }
  delay_with_events(1);
  EXPECT_EQ(outer.sleeps, (std::vector<int>{5, 15, 15}));
  EXPECT_EQ(inner.sleeps, (std::vector<int>{15, 5}));
  EXPECT_EQ(outer.steps + inner.steps, 5);
}

TEST(Delays, StopRequestEndsALongWaitEarly) {
  auto signal = std::make_shared<platform::StopSignal>();
  bool returned = false;
  std::thread waiter([&] {
    platform::ScopedStopSignal scope(signal);
    delay_in_slices(600000);
    returned = delay_with_events(600000);
  });
  signal->request_stop();
  waiter.join();  // would hang for 20 minutes without the stop
  EXPECT_TRUE(returned);
}

TEST(Delays, ShortWaitsReturn) {
  EXPECT_TRUE(delay_with_events(0));
  EXPECT_TRUE(delay_with_events(20));
  delay_in_slices(16);
  sleep_milliseconds(-1);
  pump_events();
  pump_events_if_input();
  yield_to_input();
}

}  // namespace
}  // namespace quill::collector
