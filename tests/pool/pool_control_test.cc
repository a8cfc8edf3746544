/*
 * Exercises the free functions that drive the global worker_pool: creating it, adding tasks,
 * counting pending ones, pausing, resuming and stopping. The fixture builds the pool before each
 * test and frees it after, and scopes named semaphores by process id so separate test processes do
 * not share them. Without a built pool every wrapper returns false or zero.
 */
#include "collector/pool_control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "collector/program_threads.h"
#include "platform/named_semaphore.h"
#include "pool_test_support.h"

namespace quill::collector {
namespace {

using testing::Recorder;
using testing::wait_until;

class PoolControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_semaphore_scope("pool-control-test-" + std::to_string(::getpid()));
    build_worker_pool();
  }
  void TearDown() override {
    free_worker_pool();
    // pool_start_result is global and would otherwise carry into the next test.
    pool_start_result = 0;
  }
};

// A plain TEST, so no pool has been built.
TEST(PoolControlNoPoolTest, WrappersWithoutAPoolDoNothing) {
  ASSERT_EQ(worker_pool, nullptr);
  EXPECT_FALSE(create_worker_pool(2, 20, nullptr));
  EXPECT_FALSE(add_pool_task(1, 2, "http://a.cn/1.html", true));
  EXPECT_EQ(get_pending_task_count(), 0);
  EXPECT_FALSE(pause_pool());
  EXPECT_FALSE(resume_pool());
  EXPECT_FALSE(stop_pool());
}

TEST_F(PoolControlTest, StartRunsTasksInListModeNoFasterThanTwentyMilliseconds) {
  Recorder recorder;
  Recorder::GateOpener opener(recorder);
  ASSERT_TRUE(create_worker_pool(50, 5, recorder.routine()));
  EXPECT_GT(pool_start_result, 0);
  // Pausing first lets the four pushes gather, so the pending count and the start times are
  // measured from one resume.
  ASSERT_TRUE(pause_pool());  // let the tasks gather first
  ASSERT_TRUE(add_pool_task(1, 2, "http://a.cn/1.html", true));
  // A repeated URL pushed with the unique flag still returns true but adds no task, which leaves
  // three pending.
  ASSERT_TRUE(add_pool_task(1, 2, "http://a.cn/1.html", true));  // a repeat is dropped
  ASSERT_TRUE(add_pool_task(2, 1, "paragraph"));
  ASSERT_TRUE(add_pool_task(2, 1, "paragraph"));  // paragraphs may repeat
  EXPECT_EQ(get_pending_task_count(), 3);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(resume_pool());
  ASSERT_TRUE(recorder.wait_for_done(3));
  std::vector<std::chrono::steady_clock::time_point> times;
  for (const auto& task : recorder.ran()) times.push_back(task.at);
  std::sort(times.begin(), times.end());
  // Start k must come at least k minimum intervals after the resume, less a millisecond each for
  // timer rounding, even though create_worker_pool was given 5.
  for (int k = 1; k < 3; ++k) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(times[k] - before);
    EXPECT_GE(elapsed.count(), k * (kMinimumPoolIntervalMs - 1)) << "start " << k;
  }
  EXPECT_EQ(recorder.payloads_sorted(),
            (std::vector<std::string>{"http://a.cn/1.html", "paragraph", "paragraph"}));
  EXPECT_EQ(get_pending_task_count(), 0);
}

TEST_F(PoolControlTest, FailedStartReportsFalseAndKeepsResult) {
  EXPECT_FALSE(create_worker_pool(0, 20, nullptr));
  EXPECT_EQ(pool_start_result, 0);
  EXPECT_FALSE(pause_pool());
  EXPECT_FALSE(stop_pool());
}

TEST_F(PoolControlTest, PauseResumeStop) {
  ASSERT_TRUE(create_worker_pool(3, 20, nullptr));
  EXPECT_TRUE(pause_pool());
  EXPECT_FALSE(pause_pool());
  EXPECT_FALSE(resume_pool());
  EXPECT_TRUE(resume_pool());
  EXPECT_TRUE(stop_pool());
  // After a stop, a second stop and a resume both fail.
  EXPECT_FALSE(stop_pool());
  EXPECT_FALSE(resume_pool());
}

TEST_F(PoolControlTest, PoolThreadsCountAsProgramThreadsUntilTheyEnd) {
  Recorder recorder;
  // The closed gate holds the worker inside the routine, so it is still running when threads are
  // counted and when the pool stops.
  recorder.close_gate();
  Recorder::GateOpener opener(recorder);
  ASSERT_TRUE(create_worker_pool(2, 20, recorder.routine()));
  ASSERT_TRUE(add_pool_task(1, 2, "held"));
  ASSERT_TRUE(recorder.wait_for_running(1));
  EXPECT_GE(running_program_threads(), 2);  // the manager and the worker
  // stop_pool returns without waiting for the worker to leave the routine.
  EXPECT_TRUE(stop_pool());
  EXPECT_FALSE(wait_for_program_threads(std::chrono::milliseconds(50)));  // the worker runs on
  recorder.open_gate();
  EXPECT_TRUE(wait_for_program_threads(testing::kHangBound));
  EXPECT_EQ(recorder.done(), 1);
}

}  // namespace
}  // namespace quill::collector
