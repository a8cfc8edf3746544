/*
 * Holds the program's single ThreadPool and thin functions that forward to it; each one returns
 * false or 0 while worker_pool does not exist. Building installs a wrapper so that every pool
 * thread runs inside ProgramThreadScope, and freeing shuts the pool down before the pointer is
 * reset.
 */
#include "collector/pool_control.h"

#include <algorithm>
#include <utility>

#include "collector/program_threads.h"

namespace quill::collector {

std::unique_ptr<ThreadPool> worker_pool;
int32_t pool_start_result = 0;

void build_worker_pool() {
  if (worker_pool) return;
  worker_pool = std::make_unique<ThreadPool>();
  // Set before any create_pool, so every manager and worker of this pool runs inside the scope.
  worker_pool->set_thread_wrapper([](const std::function<void()>& body) {
    ProgramThreadScope scope;
    body();
  });
}

void free_worker_pool() {
  if (!worker_pool) return;
  // Running workers still reach the pool through worker_pool (posting and counting tasks):
  // stop the managers and wait for the last worker before the pointer changes.
  worker_pool->shut_down();
  worker_pool.reset();
}

bool create_worker_pool(int32_t thread_count, int32_t interval_ms, TaskRoutine routine) {
  if (!worker_pool) return false;
  pool_start_result =
      worker_pool->create_pool(thread_count, kPoolSemaphoreName, std::move(routine),
                               std::max(interval_ms, kMinimumPoolIntervalMs), true, true);
  // pool_start_result is recorded even on failure, as 0.
  return pool_start_result > 0;
}

bool add_pool_task(int32_t task_type, int32_t task_tag, const std::string& text, bool unique) {
  return worker_pool && worker_pool->add_task(task_type, task_tag, text, unique);
}

int32_t get_pending_task_count() {
  return worker_pool ? worker_pool->get_pool_status().pending : 0;
}

bool pause_pool() { return worker_pool && worker_pool->pause_manager(); }

bool resume_pool() { return worker_pool && worker_pool->resume_manager(); }

bool stop_pool() { return worker_pool && worker_pool->stop_manager(); }

}  // namespace quill::collector
