// ThreadPool: runs tasks on worker threads, one new thread per task.
//
// A task is a TaskText: the type in decimal, "$#&", the tag in decimal, "$#&", the payload.
// Pending tasks wait in a list from which each worker takes one at random (list mode), or in
// a first-in-first-out TaskQueue (queue mode). Each run (create_pool) has one manager thread:
// in cycles paced by the interval it starts a worker whenever tasks are pending and then takes
// one unit of the run's named semaphore, whose count is the thread count; each worker gives
// its unit back when it ends. So at most one worker starts per cycle, and at most the thread
// count plus one workers run at once. Processes that use the same semaphore name share it.
//
// Pause, resume and stop act on the manager of the latest run, and only where it holds
// nothing: at the top of its cycle, and in its waits, which end at once on a stop. Workers
// are never touched; they finish their task and give their unit to their own run's
// semaphore, which stays open until the last of them has ended. Pending tasks survive a stop
// and run in the next run.
//
// Thread-safety: safe for concurrent use. Window thread: create_pool, pause_manager,
// resume_manager, stop_manager, destruction. Any thread: add_task, get_pool_status and the
// other operations. Lock order: pool_lock, then the task queue's own lock. The destructor
// stops every manager and waits until every worker has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "collector/pool/critical_section_lock.h"
#include "collector/pool/semaphore_handle.h"
#include "collector/pool/task_queue.h"

namespace quill::collector {

// The routine every task is handed to: type, tag and payload. The payload is valid only
// during the call.
using TaskRoutine =
    std::function<void(int32_t task_type, int32_t task_tag, const std::string& task_payload)>;

inline constexpr char kTaskSeparator[] = "$#&";

// The TaskText of one task.
std::string make_task_text(int32_t task_type, int32_t task_tag, const std::string& task_payload);

// Runs a pool thread's whole body; lets the program register its threads (for instance so
// that the exit routine knows when none is left). The default runs the body as it is.
using ThreadBodyWrapper = std::function<void(const std::function<void()>& body)>;

struct PoolStatus {
  int32_t completed = 0;
  int32_t pending = 0;
};

class ThreadPool {
 public:
  ThreadPool();
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Creates the run's semaphore (count = maximum = thread_count, or the open one of that
  // name) and starts its manager. Returns the manager's handle (above 0), or 0 when the
  // semaphore could not be made (thread_count below 1) or the manager could not be started.
  // list_mode and remove_after_pick given true switch the mode on for good; false leaves it.
  // Tasks left pending by an earlier run are run by the new one.
  int32_t create_pool(int32_t thread_count, const std::string& semaphore_name, TaskRoutine routine,
                      int32_t interval_ms = 100, bool list_mode = false,
                      bool remove_after_pick = false);

  // Queues a task. In list mode always true; with `unique` every repeated TaskText is then
  // removed from the list (the earliest stays). In queue mode false when the queue refuses.
  bool add_task(int32_t task_type, int32_t task_tag, const std::string& task_payload,
                bool unique = false);

  // Raises the completed count when asked, then gives one unit back to the current run's
  // semaphore. For task routines that manage units themselves; the program never calls it.
  void count_and_release(bool count_it = false);

  // Without pool_lock: the completed count and the number of pending tasks.
  PoolStatus get_pool_status() const;

  // Drops every pending task. Always true.
  bool clear_pending_tasks();

  // Holds the latest run's manager at the top of its cycle; holds nest. True when it was
  // running and is now held; false on a further hold or when there is no live manager.
  bool pause_manager();
  // Undoes one hold; true when the manager runs again.
  bool resume_manager();
  // Ends the latest run's manager (it starts no worker after this returns) and lets go of its
  // semaphore. True when there was a live manager with a semaphore; a second stop is false.
  bool stop_manager();

  // Drops the pending tasks (list) that contain `text`, ASCII letters compared case-blind,
  // keeping the order of the rest. Returns the number left.
  int32_t remove_tasks_containing(const std::string& text);

  // Every manager and worker started by a later create_pool runs its body through `wrapper`.
  void set_thread_wrapper(ThreadBodyWrapper wrapper);

  // Stops every manager and waits until every worker has ended, as the destructor does, while
  // the pool stays usable for the workers' own calls until they end. Window thread.
  void shut_down();

  // Waits up to `timeout` until no worker of any run is running; true when none is.
  bool wait_for_workers(std::chrono::milliseconds timeout);
  // The number of worker threads started and not yet ended.
  int32_t live_worker_count() const;

 private:
  struct Run;

  void run_manager_loop(const std::shared_ptr<Run>& run);
  void run_worker(std::shared_ptr<Run> run);
  // Takes the task a worker runs: a random pending one (list mode) or the oldest (queue mode);
  // the empty text when there is none.
  std::string pick_task();
  // Starts one worker of `run`; false when the thread could not be started.
  bool start_worker(const std::shared_ptr<Run>& run);
  void stop_run(const std::shared_ptr<Run>& run);
  void set_pending_tasks(std::vector<std::string> tasks);  // REQUIRES: pool_lock held

  TaskQueue task_queue;
  SemaphoreHandle slot_semaphore;
  std::atomic<int32_t> completed_count{0};
  mutable CriticalSectionLock pool_lock;
  std::atomic<bool> remove_after_pick{false};
  std::atomic<bool> list_mode{false};
  std::vector<std::string> pending_tasks;  // GUARDED_BY(pool_lock)
  std::atomic<int32_t> pending_count_{0};  // the size of pending_tasks, read without the lock

  // Runs and their managers. The latest run is the one pause, resume and stop act on.
  mutable std::mutex control_mu_;
  std::condition_variable control_cv_;      // wakes held managers
  std::shared_ptr<Run> manager_thread;      // GUARDED_BY(control_mu_); the latest run
  std::vector<std::shared_ptr<Run>> runs_;  // GUARDED_BY(control_mu_); runs with a manager
  int32_t next_run_id_ = 1;                 // GUARDED_BY(control_mu_)
  ThreadBodyWrapper thread_wrapper_;        // GUARDED_BY(control_mu_)

  // Live workers of every run; shared with the workers, which let go of it last.
  struct WorkerTracker;
  std::shared_ptr<WorkerTracker> workers_;
};

}  // namespace quill::collector
