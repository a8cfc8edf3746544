/*
 * Keeps threads under handles: spawn_thread puts a ThreadRecord into a handle table and starts the
 * routine, which stores its exit code and then marks the record ended. Join, close, exit-code and
 * identity calls look the record up by handle. A test hook can make the nth spawn fail, running a
 * callback once just before that failure.
 */
#include "platform/iocp/threads.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/iocp/error_codes.h"

namespace quill::platform {
namespace {

// The thread's lambda holds its own reference to the record, so it can still write these atomics
// after the handle was closed and the table has forgotten the record.
struct ThreadRecord {
  std::mutex mu;  // guards `thread` against a join and a close at once
  std::thread thread;
  std::atomic<std::thread::id> id{};
  std::atomic<bool> ended{false};
  std::atomic<int> exit_code{-1};
};

HandleTable<ThreadRecord>& threads() {
  static auto* table = new HandleTable<ThreadRecord>(HandleKind::kThread);
  return *table;
}

std::atomic<int> g_spawns_until_failure{0};
std::mutex g_before_failure_mu;
std::function<void()> g_before_failure;  // guarded by g_before_failure_mu

// Counts a spawn down towards the one the test hook fails.
bool spawn_fails_for_testing() {
  // Counts down but never below zero. With nth 3, the three calls see 3, 2 and 1, so only the
  // third spawn fails; after that the counter stays at 0.
  int left = g_spawns_until_failure.load();
  while (left > 0 && !g_spawns_until_failure.compare_exchange_weak(left, left - 1)) {
  }
  return left == 1;
}

}  // namespace

void fail_thread_spawn_for_testing(int nth, std::function<void()> before_failing) {
  {
    std::scoped_lock lock(g_before_failure_mu);
    g_before_failure = std::move(before_failing);
  }
  g_spawns_until_failure.store(nth > 0 ? nth : 0);
}

Handle spawn_thread(std::function<int()> routine) {
  if (spawn_fails_for_testing()) {
    std::function<void()> before_failing;
    {
      std::scoped_lock lock(g_before_failure_mu);
      before_failing.swap(g_before_failure);
    }
    if (before_failing) before_failing();
    set_last_error(kErrorNotEnoughMemory);
    return 0;
  }
  auto record = std::make_shared<ThreadRecord>();
  // Held until the std::thread member and its id are set, so a join or close that finds the new
  // handle first waits for both.
  std::scoped_lock lock(record->mu);
  Handle handle = threads().insert(record);
  if (handle == 0) return 0;
  try {
    // The thread keeps only its own record; the handle table may forget it meanwhile.
    record->thread = std::thread([record, routine = std::move(routine)] {
      int code = routine ? routine() : 0;
      record->exit_code.store(code);
      record->ended.store(true);
    });
  } catch (const std::system_error&) {
    threads().remove(handle);
    set_last_error(kErrorNotEnoughMemory);
    return 0;
  }
  record->id.store(record->thread.get_id());
  return handle;
}

bool close_thread_handle(Handle handle) {
  auto record = threads().remove(handle);
  if (!record) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  std::scoped_lock lock(record->mu);
  // Detaching stops the std::thread destructor from ending the process when the last reference to
  // the record goes.
  if (record->thread.joinable()) record->thread.detach();
  return true;
}

bool join_thread(Handle handle) {
  auto record = threads().find(handle);
  if (!record) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  // A thread joining itself is refused here, before std::thread::join would throw.
  if (record->id.load() == std::this_thread::get_id()) {
    set_last_error(kWsaInvalidArgument);
    return false;
  }
  std::scoped_lock lock(record->mu);
  if (record->thread.joinable()) record->thread.join();
  return true;
}

bool is_current_thread(Handle handle) {
  auto record = threads().find(handle);
  return record && record->id.load() == std::this_thread::get_id();
}

int thread_exit_code(Handle handle) {
  auto record = threads().find(handle);
  // Gives -1 until the routine has returned, and also for an unknown handle.
  return record && record->ended.load() ? record->exit_code.load() : -1;
}

}  // namespace quill::platform
