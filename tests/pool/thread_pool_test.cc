#include "collector/pool/thread_pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_semaphore.h"
#include "pool_test_support.h"

namespace quill::collector {
namespace {

using testing::Recorder;
using testing::settle;
using testing::wait_until;

const std::string kName = "wzrw";

class ThreadPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_semaphore_scope("pool-test-" + std::to_string(::getpid()));
  }
  static int32_t pending(const ThreadPool& pool) { return pool.get_pool_status().pending; }
  // Waits until every task has been taken and every worker has ended.
  static bool drained(ThreadPool& pool) {
    return wait_until([&] { return pending(pool) == 0; }) &&
           pool.wait_for_workers(testing::kHangBound);
  }
};

TEST(TaskTextTest, JoinsTypeTagAndPayload) {
  EXPECT_EQ(make_task_text(1, 2, "http://a.cn/1.html"), "1$#&2$#&http://a.cn/1.html");
  EXPECT_EQ(make_task_text(-5, 0, ""), "-5$#&0$#&");
}

TEST_F(ThreadPoolTest, AtMostThreadCountPlusOneWorkersRunAtOnce) {
  Recorder recorder;
  recorder.close_gate();
  ThreadPool pool;
  Recorder::GateOpener opener(recorder);
  ASSERT_GT(pool.create_pool(2, kName, recorder.routine(), 1, true, true), 0);
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(pool.add_task(1, 2, "task" + std::to_string(i)));
  ASSERT_TRUE(recorder.wait_for_running(3));
  settle();
  EXPECT_EQ(recorder.running(), 3);
  EXPECT_EQ(pending(pool), 9);
  recorder.open_gate();
  ASSERT_TRUE(recorder.wait_for_done(12));
  EXPECT_LE(recorder.max_running(), 3);
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) expected.push_back("task" + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(recorder.payloads_sorted(), expected);  // each task once, none lost
  for (const auto& task : recorder.ran()) {
    EXPECT_EQ(task.type, 1);
    EXPECT_EQ(task.tag, 2);
  }
}

TEST_F(ThreadPoolTest, AtMostOneWorkerStartsPerInterval) {
  constexpr int kIntervalMs = 50;
  constexpr int kTasks = 5;
  Recorder recorder;
  ThreadPool pool;
  // Tasks wait before the start, so every cycle finds one; the count never blocks.
  pool.create_pool(0, kName, nullptr, kIntervalMs, true, true);  // list mode only
  for (int i = 0; i < kTasks; ++i) pool.add_task(2, 1, "p" + std::to_string(i));
  const auto before = std::chrono::steady_clock::now();
  ASSERT_GT(pool.create_pool(50, kName, recorder.routine(), kIntervalMs), 0);
  ASSERT_TRUE(recorder.wait_for_done(kTasks));
  std::vector<std::chrono::steady_clock::time_point> times;
  for (const auto& task : recorder.ran()) times.push_back(task.at);
  std::sort(times.begin(), times.end());
  // The k-th call cannot come before the k-th start, which follows k - 1 full intervals
  // (less up to one millisecond of tick rounding per interval).
  for (int k = 1; k < kTasks; ++k) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(times[k] - before);
    EXPECT_GE(elapsed.count(), k * (kIntervalMs - 1)) << "start " << k;
  }
}

// Of two waiting tasks, a worker takes either about half of the time. Each worker is a new
// thread and seeds its generator before it draws; unseeded, every worker would draw the same
// first number and take the same position. Trials run one after the other: both tasks are
// added while the manager is held, and the next trial waits until both have run.
TEST_F(ThreadPoolTest, EachPickIsFairBetweenTwoWaitingTasks) {
  constexpr int kTrials = 200;
  Recorder recorder;
  ThreadPool pool;
  ASSERT_GT(pool.create_pool(1, kName, recorder.routine(), 1, true, true), 0);
  for (int trial = 0; trial < kTrials; ++trial) {
    ASSERT_TRUE(pool.pause_manager());
    ASSERT_TRUE(pool.add_task(2, 1, "first"));
    ASSERT_TRUE(pool.add_task(2, 1, "second"));
    ASSERT_TRUE(pool.resume_manager());
    ASSERT_TRUE(recorder.wait_for_done(2 * (trial + 1))) << trial;
  }
  const std::vector<testing::RanTask> ran = recorder.ran();
  ASSERT_EQ(ran.size(), 2u * kTrials);
  int first_taken_first = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    if (ran[2 * trial].payload == "first") ++first_taken_first;
  }
  // A fair pick falls outside 50..150 of 200 with odds of about one in 10^12.
  EXPECT_GE(first_taken_first, 50);
  EXPECT_LE(first_taken_first, 150);
}

TEST_F(ThreadPoolTest, ThreadCountBelowOneStartsNothing) {
  for (int32_t count : {0, -3}) {
    Recorder recorder;
    ThreadPool pool;
    EXPECT_EQ(pool.create_pool(count, kName, recorder.routine(), 1, true, true), 0);
    ASSERT_TRUE(pool.add_task(1, 2, "never"));
    settle(60);
    EXPECT_EQ(recorder.started(), 0);
    EXPECT_EQ(pending(pool), 1);
    EXPECT_FALSE(pool.pause_manager());
    EXPECT_FALSE(pool.resume_manager());
    EXPECT_FALSE(pool.stop_manager());
  }
}

TEST_F(ThreadPoolTest, TasksThatDoNotSplitIntoThreePiecesAreDropped) {
  struct Case {
    int32_t type;
    int32_t tag;
    std::string payload;
    bool runs;
    std::string payload_seen;
  };
  const std::vector<Case> cases = {
      {2, 1, "", false, ""},
      {2, 1, "a$#&b", false, ""},
      {1, 2, "http://a.cn/x.html", true, "http://a.cn/x.html"},
      {-7, 0, "neg", true, "neg"},
      // A trailing separator leaves an empty last piece, which the split drops.
      {2, 1, "tail$#&", true, "tail"},
  };
  Recorder recorder;
  ThreadPool pool;
  ASSERT_GT(pool.create_pool(4, kName, recorder.routine(), 1, true, true), 0);
  for (const Case& c : cases) ASSERT_TRUE(pool.add_task(c.type, c.tag, c.payload));
  ASSERT_TRUE(drained(pool));
  std::vector<std::string> seen;
  for (const auto& task : recorder.ran()) {
    seen.push_back(std::to_string(task.type) + "|" + std::to_string(task.tag) + "|" + task.payload);
  }
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    if (c.runs) {
      expected.push_back(std::to_string(c.type) + "|" + std::to_string(c.tag) + "|" +
                         c.payload_seen);
    }
  }
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
}

TEST_F(ThreadPoolTest, UniqueAddDropsEveryRepeatKeepingTheEarliest) {
  Recorder recorder;
  ThreadPool pool;
  pool.create_pool(0, kName, nullptr, 1, true, true);  // list mode, no run yet
  ASSERT_TRUE(pool.add_task(1, 2, "A"));
  ASSERT_TRUE(pool.add_task(1, 2, "B"));
  ASSERT_TRUE(pool.add_task(1, 2, "A"));  // without the flag a repeat stays
  EXPECT_EQ(pending(pool), 3);
  EXPECT_TRUE(pool.add_task(1, 2, "B", true));  // drops the new B and the second A
  EXPECT_EQ(pending(pool), 2);
  EXPECT_TRUE(pool.add_task(2, 2, "B", true));  // another type: another task
  EXPECT_EQ(pending(pool), 3);
  ASSERT_GT(pool.create_pool(3, kName, recorder.routine(), 1), 0);
  ASSERT_TRUE(drained(pool));
  EXPECT_EQ(recorder.payloads_sorted(), (std::vector<std::string>{"A", "B", "B"}));
}

TEST_F(ThreadPoolTest, PauseHoldsNewWorkersWhileRunningOnesFinish) {
  Recorder recorder;
  recorder.close_gate();
  ThreadPool pool;
  Recorder::GateOpener opener(recorder);
  ASSERT_GT(pool.create_pool(4, kName, recorder.routine(), 1, true, true), 0);
  ASSERT_TRUE(pool.add_task(1, 2, "running"));
  ASSERT_TRUE(recorder.wait_for_running(1));

  EXPECT_TRUE(pool.pause_manager());
  EXPECT_FALSE(pool.pause_manager());  // holds nest
  // A worker started just before the pause may still look for a task; let it find none.
  ASSERT_TRUE(wait_until([&] { return pool.live_worker_count() == 1; }));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.add_task(2, 1, "later" + std::to_string(i)));
  recorder.open_gate();
  ASSERT_TRUE(recorder.wait_for_done(1));  // the running worker finishes while paused
  settle();
  EXPECT_EQ(recorder.started(), 1);
  EXPECT_EQ(pending(pool), 3);

  EXPECT_FALSE(pool.resume_manager());  // one hold left
  settle(60);
  EXPECT_EQ(recorder.started(), 1);
  EXPECT_TRUE(pool.resume_manager());
  ASSERT_TRUE(recorder.wait_for_done(4));
  EXPECT_FALSE(pool.resume_manager());  // not held
}

TEST_F(ThreadPoolTest, StopThenStartWithAnotherCountBoundsEachRunByItsOwnSemaphore) {
  Recorder first;
  Recorder second;
  first.close_gate();
  second.close_gate();
  ThreadPool pool;
  Recorder::GateOpener first_opener(first);
  Recorder::GateOpener second_opener(second);
  ASSERT_GT(pool.create_pool(1, kName, first.routine(), 1, true, true), 0);
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(pool.add_task(1, 2, std::to_string(i)));
  ASSERT_TRUE(first.wait_for_running(2));

  EXPECT_TRUE(pool.stop_manager());
  EXPECT_FALSE(pool.stop_manager());  // nothing left to stop
  EXPECT_FALSE(pool.pause_manager());
  settle();
  EXPECT_EQ(first.started(), 2);  // no worker after the stop; the running ones go on
  EXPECT_EQ(pending(pool), 10);   // pending tasks wait for the next run

  ASSERT_GT(pool.create_pool(3, kName, second.routine(), 1), 0);
  ASSERT_TRUE(second.wait_for_running(4));  // a fresh semaphore with the new count
  // The first run's workers give their units to their own semaphore, not to the new one.
  first.open_gate();
  ASSERT_TRUE(first.wait_for_done(2));
  settle();
  EXPECT_EQ(second.running(), 4);
  EXPECT_EQ(second.max_running(), 4);

  second.open_gate();
  ASSERT_TRUE(second.wait_for_done(10));
  ASSERT_TRUE(drained(pool));
  EXPECT_EQ(first.started() + second.started(), 12);
}

TEST_F(ThreadPoolTest, StopEndsAPausedManager) {
  Recorder recorder;
  ThreadPool pool;
  ASSERT_GT(pool.create_pool(2, kName, recorder.routine(), 1, true, true), 0);
  EXPECT_TRUE(pool.pause_manager());
  ASSERT_TRUE(pool.add_task(1, 2, "kept"));
  EXPECT_TRUE(pool.stop_manager());
  EXPECT_FALSE(pool.resume_manager());  // nothing left to resume
  settle(60);
  EXPECT_EQ(recorder.started(), 0);
  EXPECT_EQ(pending(pool), 1);
}

TEST_F(ThreadPoolTest, StopBeforeAnyStartDoesNothing) {
  ThreadPool pool;
  EXPECT_FALSE(pool.stop_manager());
  EXPECT_FALSE(pool.pause_manager());
  EXPECT_FALSE(pool.resume_manager());
  EXPECT_EQ(pool.get_pool_status().completed, 0);
}

TEST_F(ThreadPoolTest, SecondStartWhileRunningLeavesTheFirstManagerRunning) {
  Recorder recorder;
  ThreadPool pool;
  ASSERT_GT(pool.create_pool(2, kName, recorder.routine(), 1, true, true), 0);
  ASSERT_GT(pool.create_pool(2, kName, recorder.routine(), 1), 0);
  EXPECT_TRUE(pool.stop_manager());  // acts on the newer manager only
  ASSERT_TRUE(pool.add_task(1, 2, "still run"));
  ASSERT_TRUE(recorder.wait_for_done(1));
  // Destruction ends the older manager too.
}

TEST_F(ThreadPoolTest, KeptTasksRunAgainWithoutRemoveAfterPick) {
  Recorder recorder;
  ThreadPool pool;
  ASSERT_GT(pool.create_pool(2, kName, recorder.routine(), 1, true, false), 0);
  ASSERT_TRUE(pool.add_task(2, 1, "again"));
  ASSERT_TRUE(recorder.wait_for_done(3));
  EXPECT_TRUE(pool.stop_manager());
  EXPECT_EQ(pending(pool), 1);
}

TEST_F(ThreadPoolTest, QueueModeRunsRecordsAndRefusesUniqueRepeats) {
  Recorder recorder;
  ThreadPool pool;
  EXPECT_TRUE(pool.add_task(1, 2, "A", true));
  EXPECT_FALSE(pool.add_task(1, 2, "A", true));
  EXPECT_TRUE(pool.add_task(1, 2, "B"));
  EXPECT_EQ(pending(pool), 2);
  ASSERT_GT(pool.create_pool(2, kName, recorder.routine(), 1), 0);
  ASSERT_TRUE(drained(pool));
  EXPECT_EQ(recorder.payloads_sorted(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(ThreadPoolTest, ClearAndRemoveContaining) {
  ThreadPool pool;
  pool.create_pool(0, kName, nullptr, 1, true, true);
  for (const char* url : {"http://A.com/1.html", "http://b.cn/2.html", "http://a.COM/3.htm"}) {
    ASSERT_TRUE(pool.add_task(1, 2, url));
  }
  EXPECT_EQ(pool.remove_tasks_containing("a.com"), 1);  // ASCII letters compared case-blind
  EXPECT_EQ(pending(pool), 1);
  EXPECT_EQ(pool.remove_tasks_containing("nowhere"), 1);
  EXPECT_TRUE(pool.clear_pending_tasks());
  EXPECT_EQ(pending(pool), 0);
}

TEST_F(ThreadPoolTest, CountAndReleaseCountsOnlyWhenAsked) {
  ThreadPool pool;
  pool.count_and_release();
  EXPECT_EQ(pool.get_pool_status().completed, 0);
  pool.count_and_release(true);
  pool.count_and_release(true);
  EXPECT_EQ(pool.get_pool_status().completed, 2);
}

TEST_F(ThreadPoolTest, DestroyWaitsForRunningWorkersAndStartsNoMore) {
  Recorder recorder;
  recorder.close_gate();
  auto pool = std::make_unique<ThreadPool>();
  Recorder::GateOpener opener(recorder);
  ASSERT_GT(pool->create_pool(1, kName, recorder.routine(), 1, true, true), 0);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool->add_task(1, 2, std::to_string(i)));
  ASSERT_TRUE(recorder.wait_for_running(2));
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    pool.reset();
    destroyed = true;
  });
  settle();
  EXPECT_FALSE(destroyed);
  recorder.open_gate();
  destroyer.join();
  EXPECT_EQ(recorder.done(), 2);
}

// A second process that holds the name shares one semaphore, and with it one bound. The
// other process is this test binary again, started with the variables below: it takes both
// units of a count-2 semaphore, says so on one pipe, and gives them back when the other says.
constexpr char kHolderScopeVar[] = "QUILL_POOL_HOLDER_SCOPE";
constexpr int kHolderReadyFd = 100;
constexpr int kHolderGoFd = 101;

[[maybe_unused]] const bool holder_process_ran = [] {
  const char* scope = std::getenv(kHolderScopeVar);
  if (scope == nullptr) return false;
  platform::set_semaphore_scope(scope);
  const int32_t id = platform::create_named_semaphore(2, kName);
  const bool ok = id > 0 &&
                  platform::wait_named_semaphore(id, 5000) == platform::SemaphoreWait::kAcquired &&
                  platform::wait_named_semaphore(id, 5000) == platform::SemaphoreWait::kAcquired;
  char c = ok ? 'r' : 'f';
  if (::write(kHolderReadyFd, &c, 1) != 1) ::_exit(2);
  (void)!::read(kHolderGoFd, &c, 1);  // until told (or the test process ends)
  platform::release_named_semaphore(id, 2);
  platform::close_named_semaphore(id);
  ::_exit(ok ? 0 : 1);
}();

TEST_F(ThreadPoolTest, SecondProcessHoldingTheNameSharesTheBound) {
  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], kHolderReadyFd);
  posix_spawn_file_actions_adddup2(&actions, go[0], kHolderGoFd);
  const std::string scope_var =
      std::string(kHolderScopeVar) + "=pool-test-" + std::to_string(::getpid());
  char exe[] = "/proc/self/exe";
  char filter[] = "--gtest_list_tests";
  char* argv[] = {exe, filter, nullptr};
  char* envp[] = {const_cast<char*>(scope_var.c_str()), nullptr};
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, exe, &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  ::close(go[0]);
  ASSERT_EQ(spawned, 0);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'r');

  Recorder recorder;
  recorder.close_gate();
  {
    ThreadPool pool;
    Recorder::GateOpener opener(recorder);
    // Opens the other process's semaphore: its count is 0 while that process holds both units.
    ASSERT_GT(pool.create_pool(2, kName, recorder.routine(), 1, true, true), 0);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(pool.add_task(1, 2, std::to_string(i)));
    EXPECT_TRUE(recorder.wait_for_running(1));
    settle();
    EXPECT_EQ(recorder.running(), 1);
    EXPECT_EQ(::write(go[1], "g", 1), 1);  // the other process gives its two units back
    EXPECT_TRUE(recorder.wait_for_running(3));
    settle();
    EXPECT_EQ(recorder.max_running(), 3);
    recorder.open_gate();
    EXPECT_TRUE(recorder.wait_for_done(6));
  }
  ::close(go[1]);
  ::close(ready[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace quill::collector
