/*
 * Tests SemaphoreHandle, which makes named semaphores with a maximum count, hands out int32
 * handles, and waits on, releases and closes them through those handles. Each test process sets
 * its own semaphore scope so names do not clash across runs.
 */
#include "collector/pool/semaphore_handle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/thread_stop.h"

namespace quill::collector {
namespace {

class SemaphoreHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_semaphore_scope("pool-test-" + std::to_string(::getpid()));
  }
  SemaphoreHandle semaphore_;
};

TEST_F(SemaphoreHandleTest, CreateWaitReleaseClose) {
  // A maximum of 0 is refused and yields the handle 0.
  EXPECT_EQ(semaphore_.create_semaphore(0, "wzrw"), 0);
  int32_t h = semaphore_.create_semaphore(2, "wzrw");
  ASSERT_NE(h, 0);
  // The semaphore starts full, so two waits take both units without blocking and leave the count
  // at 0.
  semaphore_.wait_semaphore(h);
  semaphore_.wait_semaphore(h, 5);
  EXPECT_EQ(platform::named_semaphore_count(h), 0);
  // A time-out of 1 or more waits at most that long.
  EXPECT_EQ(semaphore_.wait_semaphore(h, 1), platform::SemaphoreWait::kTimedOut);
  semaphore_.release_semaphore(h);  // exactly one unit
  EXPECT_EQ(platform::named_semaphore_count(h), 1);
  // Releasing 5 onto a count of 1 would pass the maximum of 2, so nothing is released.
  semaphore_.release_semaphore(h, 5);  // above the maximum: silently nothing
  EXPECT_EQ(platform::named_semaphore_count(h), 1);
  semaphore_.release_semaphore(h, 1);
  EXPECT_EQ(platform::named_semaphore_count(h), 2);
  EXPECT_TRUE(semaphore_.close_semaphore(h));
  // The second close fails because the handle is already closed.
  EXPECT_FALSE(semaphore_.close_semaphore(h));
  semaphore_.release_semaphore(h);  // closed: nothing happens
}

TEST_F(SemaphoreHandleTest, ZeroAndNegativeTimeOutsWaitWithoutLimit) {
  int32_t h = semaphore_.create_semaphore(1, "unlimited");
  semaphore_.wait_semaphore(h);
  // 0 and -1 both mean an unbounded wait: the waiter, started on an empty semaphore, must still
  // block after 40 ms and wake only on the release.
  for (int32_t timeout : {0, -1}) {
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      semaphore_.wait_semaphore(h, timeout);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_FALSE(done);  // a limited wait of 0 ms would long be over
    semaphore_.release_semaphore(h);
    waiter.join();
    EXPECT_TRUE(done);
  }
  semaphore_.close_semaphore(h);
}

TEST_F(SemaphoreHandleTest, BoundsConcurrentHolders) {
  int32_t h = semaphore_.create_semaphore(3, "bound");
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&] {
      for (int k = 0; k < 20; ++k) {
        semaphore_.wait_semaphore(h);
        int now = ++inside;
        int prev = most.load();
        // Raises most to now unless another thread has already recorded a higher peak.
        while (now > prev && !most.compare_exchange_weak(prev, now)) {
        }
        std::this_thread::yield();
        --inside;
        semaphore_.release_semaphore(h);
      }
    });
  }
  for (auto& w : workers) w.join();
  // At most three workers were ever inside, and every unit came back.
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(platform::named_semaphore_count(h), 3);
  semaphore_.close_semaphore(h);
}

TEST_F(SemaphoreHandleTest, StopRequestWakesTheWaitingManager) {
  int32_t h = semaphore_.create_semaphore(1, "manager");
  semaphore_.wait_semaphore(h);
  auto signal = std::make_shared<platform::StopSignal>();
  platform::SemaphoreWait result = platform::SemaphoreWait::kAcquired;
  std::thread manager([&] {
    // The stop signal is bound to the manager thread, so request_stop ends its wait with kStopped
    // while the semaphore stays empty.
    platform::ScopedStopSignal scope(signal);
    result = semaphore_.wait_semaphore(h);
  });
  signal->request_stop();
  manager.join();
  EXPECT_EQ(result, platform::SemaphoreWait::kStopped);
  semaphore_.close_semaphore(h);
}

}  // namespace
}  // namespace quill::collector
