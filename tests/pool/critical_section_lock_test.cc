/*
 * Checks that CriticalSectionLock is reentrant for its holder, must be left as many times as it
 * was entered before another thread can take it, keeps other threads out, and cannot be copied.
 */
#include "collector/pool/critical_section_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace quill::collector {
namespace {

static_assert(!std::is_copy_constructible_v<CriticalSectionLock>);
static_assert(!std::is_copy_assignable_v<CriticalSectionLock>);

TEST(CriticalSectionLock, ReentrantForTheHolder) {
  CriticalSectionLock lock;
  lock.enter_lock();
  lock.enter_lock();
  std::atomic<bool> other_got_it{false};
  // try_lock runs on another thread, since the holder itself would be let in again.
  std::thread other([&] { other_got_it = lock.try_lock(); });
  other.join();
  EXPECT_FALSE(other_got_it);
  lock.leave_lock();
  std::thread still_held([&] { other_got_it = lock.try_lock(); });
  still_held.join();
  EXPECT_FALSE(other_got_it);  // entered twice, left once
  lock.leave_lock();
  std::thread free_now([&] {
    other_got_it = lock.try_lock();
    if (other_got_it) lock.unlock();
  });
  free_now.join();
  EXPECT_TRUE(other_got_it);
}

TEST(CriticalSectionLock, ExcludesOtherThreads) {
  CriticalSectionLock lock;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        // scoped_lock drives the lock through lock and unlock; four threads of 20000 increments
        // must total exactly 80000.
        std::scoped_lock hold(lock);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

}  // namespace
}  // namespace quill::collector
