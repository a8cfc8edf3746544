#include "collector/collection_thread_handles.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "collector/program_threads.h"
#include "platform/thread_stop.h"

namespace quill::collector {

namespace {

// Long enough for a thread to leave any wait or transfer once asked to stop.
constexpr std::chrono::milliseconds kEndWait{1500};

struct ThreadRecord {
  std::shared_ptr<platform::StopSignal> signal = std::make_shared<platform::StopSignal>();
  std::mutex gate;  // held by a gated action and by the stopper, so they never overlap
  std::mutex mu;
  std::condition_variable ended_cv;
  bool ended = false;  // guarded by mu
  std::thread thread;
};

thread_local ThreadRecord* t_current = nullptr;

// Started threads by handle. Threads still running at program end are asked to stop and
// joined, so that none outlives the objects it uses.
class ThreadTable {
 public:
  ~ThreadTable() {
    std::map<std::int32_t, std::shared_ptr<ThreadRecord>> records;
    {
      std::scoped_lock lock(mu_);
      records.swap(records_);
    }
    for (auto& [handle, record] : records) {
      record->signal->request_stop();
      if (record->thread.joinable()) record->thread.join();
    }
  }

  std::int32_t add(std::shared_ptr<ThreadRecord> record) {
    std::scoped_lock lock(mu_);
    reap_ended();
    const std::int32_t handle = ++last_handle_;
    records_.emplace(handle, std::move(record));
    return handle;
  }

  std::shared_ptr<ThreadRecord> find(std::int32_t handle) {
    std::scoped_lock lock(mu_);
    const auto it = records_.find(handle);
    return it == records_.end() ? nullptr : it->second;
  }

  // Joins an ended thread once, whoever asks first.
  void join(ThreadRecord& record) {
    std::scoped_lock lock(mu_);
    if (record.thread.joinable() && record.thread.get_id() != std::this_thread::get_id()) {
      record.thread.join();
    }
  }

  void remove(std::int32_t handle) {
    std::scoped_lock lock(mu_);
    records_.erase(handle);
  }

 private:
  // REQUIRES: mu_ held. Joins threads that ended without being stopped; their records stay,
  // so that a later stop of the handle still finds the thread ended.
  void reap_ended() {
    for (auto& [handle, record] : records_) {
      bool ended;
      {
        std::scoped_lock lock(record->mu);
        ended = record->ended;
      }
      if (ended && record->thread.joinable()) record->thread.join();
    }
  }

  std::mutex mu_;
  std::map<std::int32_t, std::shared_ptr<ThreadRecord>> records_;  // guarded by mu_
  std::int32_t last_handle_ = 0;                                   // guarded by mu_
};

ThreadTable& table() {
  static ThreadTable instance;
  return instance;
}

}  // namespace

std::int32_t create_thread(ThreadRoutine routine, std::int32_t parameter) {
  if (routine == nullptr) return 0;
  auto record = std::make_shared<ThreadRecord>();
  // Register first, so that the handle exists before the thread can end; the thread itself
  // starts only once the record holds it.
  const std::int32_t handle = table().add(record);
  std::unique_lock start_lock(record->mu);
  try {
    record->thread = std::thread([record, routine, parameter] {
      { std::scoped_lock wait_for_start(record->mu); }
      ProgramThreadScope program_thread;  // the exit routine waits for it
      platform::ScopedStopSignal scoped(record->signal);
      t_current = record.get();
      routine(parameter);
      t_current = nullptr;
      {
        std::scoped_lock lock(record->mu);
        record->ended = true;
      }
      record->ended_cv.notify_all();
    });
  } catch (const std::system_error&) {
    start_lock.unlock();
    table().remove(handle);
    return 0;
  }
  return handle;
}

bool force_terminate_thread(std::int32_t handle) {
  const std::shared_ptr<ThreadRecord> record = table().find(handle);
  if (!record) return false;
  record->signal->request_stop();
  // Waits out a gated action in progress; every later one sees the stop request.
  { std::scoped_lock gate(record->gate); }
  bool ended;
  {
    std::unique_lock lock(record->mu);
    ended = record->ended_cv.wait_for(lock, kEndWait, [&] { return record->ended; });
  }
  if (!ended) return false;
  table().join(*record);
  return true;
}

bool thread_is_running(std::int32_t handle) {
  const std::shared_ptr<ThreadRecord> record = table().find(handle);
  if (!record) return false;
  std::scoped_lock lock(record->mu);
  return !record->ended;
}

bool run_unless_stopped(const std::function<void()>& action) {
  if (t_current == nullptr) {
    if (platform::stop_requested_for_this_thread()) return false;
    action();
    return true;
  }
  std::scoped_lock gate(t_current->gate);
  if (platform::stop_requested_for_this_thread()) return false;
  action();
  return true;
}

}  // namespace quill::collector
