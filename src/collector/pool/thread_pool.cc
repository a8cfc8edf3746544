/*
 * Implements ThreadPool: create_pool builds a Run that holds the semaphore handle, routine,
 * wrapper and stop signal, then starts its manager thread. The manager waits on control_cv_ while
 * held, starts a detached worker when tasks are pending, and then takes a semaphore unit. Each
 * worker takes one task under pool_lock, splits its TaskText into type, tag and payload, calls the
 * routine and gives its unit back. Workers hold the Run and the WorkerTracker through shared_ptr,
 * so both outlive the pool's own references, and shut_down waits on the tracker until no worker is
 * left.
 */
#include "collector/pool/thread_pool.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "collector/text/delays.h"
#include "collector/text/numbers.h"
#include "collector/text/remove_duplicates.h"
#include "collector/text/text_ops.h"
#include "platform/thread_stop.h"

namespace quill::collector {

// One run: what create_pool made. Its manager, and every worker it started, hold it; the
// semaphore is closed when the last of them lets go, so late workers still give their unit
// to the semaphore they took it from.
struct ThreadPool::Run {
  explicit Run(SemaphoreHandle& semaphores) : semaphores(semaphores) {}
  ~Run() {
    // A handle of 0 means no semaphore, so there is nothing to close.
    if (semaphore_handle > 0) semaphores.close_semaphore(semaphore_handle);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  SemaphoreHandle& semaphores;
  int32_t id = 0;
  int32_t semaphore_handle = 0;
  TaskRoutine routine;
  ThreadBodyWrapper wrapper;
  int32_t interval_ms = 100;
  // Each run has its own stop signal, so stopping one run leaves the waits of the others running.
  std::shared_ptr<platform::StopSignal> stop_signal = std::make_shared<platform::StopSignal>();
  std::thread manager;  // joined by the pool (window thread) only

  // GUARDED_BY(ThreadPool::control_mu_):
  int32_t holds = 0;
  // Once true, the manager returns at its next check, and pause, resume and stop on this run
  // return false.
  bool stopped = false;
};

struct ThreadPool::WorkerTracker {
  std::mutex mu;
  std::condition_variable cv;
  int32_t live = 0;  // GUARDED_BY(mu)

  // Called before the thread exists, so a waiter never sees zero while a worker is being started.
  void started() {
    std::scoped_lock lock(mu);
    ++live;
  }
  void ended() {
    std::scoped_lock lock(mu);
    --live;
    // Wakes both shut_down and wait_for_workers.
    cv.notify_all();
  }
};

// For example, type 1, tag 2 and payload "x" give "1$#&2$#&x".
std::string make_task_text(int32_t task_type, int32_t task_tag, const std::string& task_payload) {
  std::string text = convert_to_text(task_type);
  text += kTaskSeparator;
  text += convert_to_text(task_tag);
  text += kTaskSeparator;
  text += task_payload;
  return text;
}

namespace {

void in_wrapper(const ThreadBodyWrapper& wrapper, const std::function<void()>& body) {
  // An empty wrapper runs the body directly.
  if (wrapper) {
    wrapper(body);
  } else {
    body();
  }
}

}  // namespace

ThreadPool::ThreadPool() : workers_(std::make_shared<WorkerTracker>()) {}

ThreadPool::~ThreadPool() { shut_down(); }

void ThreadPool::shut_down() {
  std::vector<std::shared_ptr<Run>> runs;
  {
    std::scoped_lock lock(control_mu_);
    // Copied so that stop_run can run without control_mu_: it takes that lock itself and joins a
    // manager that needs it.
    runs = runs_;
  }
  for (const auto& run : runs) stop_run(run);
  {
    std::scoped_lock lock(control_mu_);
    runs_.clear();
    // With no latest run, pause, resume, stop and count_and_release find nothing to act on.
    manager_thread.reset();
  }
  // Workers use the pool (and whatever their task uses) until they end.
  std::unique_lock lock(workers_->mu);
  workers_->cv.wait(lock, [this] { return workers_->live == 0; });
}

int32_t ThreadPool::create_pool(int32_t thread_count, const std::string& semaphore_name,
                                TaskRoutine routine, int32_t interval_ms, bool list_mode_on,
                                bool remove_after_pick_on) {
  // The modes are only ever switched on here, never off.
  if (list_mode_on) list_mode.store(true);
  if (remove_after_pick_on) remove_after_pick.store(true);
  const int32_t handle = slot_semaphore.create_semaphore(thread_count, semaphore_name);
  // No Run exists yet, so there is nothing to close.
  if (handle <= 0) return 0;

  auto run = std::make_shared<Run>(slot_semaphore);
  run->semaphore_handle = handle;
  run->routine = std::move(routine);
  run->interval_ms = interval_ms;
  std::scoped_lock lock(control_mu_);
  run->id = next_run_id_++;
  // Copied under the lock, so a later set_thread_wrapper leaves this run's threads alone.
  run->wrapper = thread_wrapper_;
  try {
    run->manager =
        std::thread([this, run] { in_wrapper(run->wrapper, [&] { run_manager_loop(run); }); });
  } catch (const std::system_error&) {
    return 0;  // the run and its semaphore go away here
  }
  runs_.push_back(run);
  // The newest run becomes the target of pause, resume and stop; earlier runs stay in runs_ and
  // keep going until they are stopped.
  manager_thread = run;
  return run->id;
}

bool ThreadPool::add_task(int32_t task_type, int32_t task_tag, const std::string& task_payload,
                          bool unique) {
  std::string text = make_task_text(task_type, task_tag, task_payload);
  std::scoped_lock lock(pool_lock);
  // Queue mode: the queue's own lock is taken while pool_lock is held, as the lock order requires.
  if (!list_mode.load()) return task_queue.push_text(text, unique);
  pending_tasks.push_back(std::move(text));
  if (unique) remove_duplicates(pending_tasks);
  pending_count_.store(static_cast<int32_t>(pending_tasks.size()));
  return true;
}

void ThreadPool::run_manager_loop(const std::shared_ptr<Run>& run) {
  // The run's stop request ends every wait below at once.
  platform::ScopedStopSignal stop_scope(run->stop_signal);
  // The mode is read once, when the manager starts.
  const bool use_list = list_mode.load();
  for (;;) {
    bool started = false;
    {
      std::unique_lock lock(control_mu_);
      // Sleeps while the run is held; stop_run sets stopped and notifies, which ends this wait.
      control_cv_.wait(lock, [&run] { return run->stopped || run->holds == 0; });
      if (run->stopped || platform::stop_requested_for_this_thread()) return;
      const int32_t pending = use_list ? pending_count_.load() : task_queue.get_record_count();
      // Started under control_mu_, so that a pause or stop that has returned sees no new worker.
      if (pending > 0) started = start_worker(run);
    }
    // Example with a thread count of 2: worker 1 starts, one unit is taken; worker 2 starts, the
    // last unit is taken; worker 3 starts and this wait blocks, so three workers run at once. The
    // outcome is ignored; a stop ends the wait early.
    if (started) slot_semaphore.wait_semaphore(run->semaphore_handle);
    delay_in_slices(run->interval_ms);
    pump_events_if_input();
  }
}

bool ThreadPool::start_worker(const std::shared_ptr<Run>& run) {
  // Counted before the thread is created, so the live count cannot reach zero in between.
  workers_->started();
  try {
    std::thread([this, run, tracker = workers_]() mutable {
      // A local copy, because the body moves run away and the Run may be destroyed while the
      // wrapper is still running.
      const ThreadBodyWrapper wrapper = run->wrapper;
      // Moving run into run_worker drops this worker's reference, and can close the semaphore,
      // before ended() while the pool still exists.
      in_wrapper(wrapper, [&] { run_worker(std::move(run)); });
      // The last touch of pool state; the tracker itself is shared.
      tracker->ended();
    }).detach();
  } catch (const std::system_error&) {
    // No worker, so no unit is taken for it.
    workers_->ended();
    return false;
  }
  return true;
}

void ThreadPool::run_worker(std::shared_ptr<Run> run) {
  const std::string text = pick_task();
  // An empty text skips the routine but still gives the unit back.
  if (!text.empty()) {
    std::vector<std::string> pieces = split_text_on(text, kTaskSeparator);
    // Any count of pieces other than three, or a missing routine, skips the call.
    if (pieces.size() == 3 && run->routine) {
      run->routine(convert_to_int(pieces[0]), convert_to_int(pieces[1]), pieces[2]);
    }
  }
  // Goes back to this worker's own run, not to the latest one.
  slot_semaphore.release_semaphore(run->semaphore_handle);
}

std::string ThreadPool::pick_task() {
  std::scoped_lock lock(pool_lock);
  if (!list_mode.load()) return task_queue.pop_text().value_or(std::string());
  if (pending_tasks.empty()) return std::string();
  seed_random();
  const int32_t count = static_cast<int32_t>(pending_tasks.size());
  // The draw is shifted down by one to give a zero-based index into the list.
  const size_t index = static_cast<size_t>(draw_random_int(1, count) - 1);
  // A copy, so the task stays in the list unless remove_after_pick is on.
  std::string text = pending_tasks[index];
  if (remove_after_pick.load()) {
    pending_tasks.erase(pending_tasks.begin() + static_cast<std::ptrdiff_t>(index));
    pending_count_.store(static_cast<int32_t>(pending_tasks.size()));
  }
  return text;
}

void ThreadPool::count_and_release(bool count_it) {
  if (count_it) completed_count.fetch_add(1);
  std::scoped_lock lock(control_mu_);
  // After a stop the pool holds no semaphore to give to.
  if (manager_thread && !manager_thread->stopped) {
    slot_semaphore.release_semaphore(manager_thread->semaphore_handle);
  }
}

PoolStatus ThreadPool::get_pool_status() const {
  PoolStatus status;
  status.completed = completed_count.load();
  status.pending = list_mode.load() ? pending_count_.load() : task_queue.get_record_count();
  return status;
}

bool ThreadPool::clear_pending_tasks() {
  std::scoped_lock lock(pool_lock);
  if (!list_mode.load()) {
    task_queue.clear_records();
  } else {
    set_pending_tasks({});
  }
  return true;
}

bool ThreadPool::pause_manager() {
  std::scoped_lock lock(control_mu_);
  if (!manager_thread || manager_thread->stopped) return false;
  // Only the first hold returns true: holds going from 0 to 1 gives true, from 1 to 2 gives false.
  return manager_thread->holds++ == 0;
}

bool ThreadPool::resume_manager() {
  std::scoped_lock lock(control_mu_);
  if (!manager_thread || manager_thread->stopped || manager_thread->holds == 0) return false;
  // Two holds need two resumes; only the one that reaches zero wakes the manager.
  if (--manager_thread->holds > 0) return false;
  control_cv_.notify_all();
  return true;
}

bool ThreadPool::stop_manager() {
  std::shared_ptr<Run> run;
  {
    std::scoped_lock lock(control_mu_);
    run = manager_thread;
    if (!run || run->stopped) return false;
    // Marked under the lock, so a concurrent second stop returns false.
    run->stopped = true;
  }
  stop_run(run);
  std::scoped_lock lock(control_mu_);
  // manager_thread still points to the stopped run, so later pause and resume calls return false.
  runs_.erase(std::remove(runs_.begin(), runs_.end(), run), runs_.end());
  return true;
}

void ThreadPool::stop_run(const std::shared_ptr<Run>& run) {
  {
    std::scoped_lock lock(control_mu_);
    run->stopped = true;
  }
  // Wakes a manager held at the top of its cycle so that it sees stopped.
  control_cv_.notify_all();
  run->stop_signal->request_stop();
  // After the join the manager starts no further worker; this must not run with control_mu_ held.
  if (run->manager.joinable()) run->manager.join();
  // The run's workers still give their units back through the open handle, but a new run
  // under the same name gets a fresh semaphore unless another process holds this one.
  slot_semaphore.release_name(run->semaphore_handle);
}

int32_t ThreadPool::remove_tasks_containing(const std::string& text) {
  std::scoped_lock lock(pool_lock);
  std::vector<std::string> kept;
  kept.reserve(pending_tasks.size());
  for (std::string& task : pending_tasks) {
    if (locate_text(task, text, 1, true) == -1) kept.push_back(std::move(task));
    pump_events_if_input();
  }
  set_pending_tasks(std::move(kept));
  // The count of tasks left in the list, read after set_pending_tasks has updated it.
  return pending_count_.load();
}

void ThreadPool::set_pending_tasks(std::vector<std::string> tasks) {
  pending_tasks = std::move(tasks);
  pending_count_.store(static_cast<int32_t>(pending_tasks.size()));
}

void ThreadPool::set_thread_wrapper(ThreadBodyWrapper wrapper) {
  std::scoped_lock lock(control_mu_);
  thread_wrapper_ = std::move(wrapper);
}

bool ThreadPool::wait_for_workers(std::chrono::milliseconds timeout) {
  std::unique_lock lock(workers_->mu);
  // False when the time-out passes with workers still running.
  return workers_->cv.wait_for(lock, timeout, [this] { return workers_->live == 0; });
}

int32_t ThreadPool::live_worker_count() const {
  std::scoped_lock lock(workers_->mu);
  return workers_->live;
}

}  // namespace quill::collector
