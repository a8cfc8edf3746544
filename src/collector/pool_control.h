// The program's one worker pool and the thin operations the collector calls it through.
//
// worker_pool is built by the start-up routine and freed by the exit routine; in between it
// is never replaced, so any thread may use it. Its manager and worker threads count among
// the program's threads (ProgramThreadScope), so that the exit routine frees nothing while
// one of them still runs. create_worker_pool, pause_pool, resume_pool and stop_pool: window
// thread. add_pool_task and get_pending_task_count: any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "collector/pool/thread_pool.h"

namespace quill::collector {

inline constexpr char kPoolSemaphoreName[] = "wzrw";
inline constexpr int32_t kMinimumPoolIntervalMs = 20;

extern std::unique_ptr<ThreadPool> worker_pool;
// The result of the latest create_pool: the manager's handle, 0 when none was started.
extern int32_t pool_start_result;

// Builds worker_pool (once; a pool that exists stays). Start-up.
void build_worker_pool();
// Stops its manager, waits for its workers to finish their tasks, then frees it. Exit.
void free_worker_pool();

// Starts a run: the interval raised to at least 20 ms, the name "wzrw", list mode and
// remove-after-pick on. True when a manager was started.
bool create_worker_pool(int32_t thread_count, int32_t interval_ms, TaskRoutine routine);
// Page tasks: type 1, tag 2, the link, unique; paragraph tasks: type 2, tag 1, the paragraph.
bool add_pool_task(int32_t task_type, int32_t task_tag, const std::string& text,
                   bool unique = false);
// The number of tasks waiting.
int32_t get_pending_task_count();
// True when the manager was running and is now held.
bool pause_pool();
// True when the manager had been held once and runs again.
bool resume_pool();
// Ends the manager and lets go of the semaphore; true when both happened.
bool stop_pool();

}  // namespace quill::collector
