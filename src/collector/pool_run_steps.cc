/*
 * Fills in the pool steps of run_steps that are still unset with the pool_control functions; steps
 * that are already set are kept.
 */
#include "collector/pool_run_steps.h"

#include "collector/collection_control.h"
#include "collector/page_task.h"
#include "collector/pool_control.h"

namespace quill::collector {

void install_pool_run_steps() {
  RunSteps& steps = run_steps();
  if (!steps.create_worker_pool) {
    steps.create_worker_pool = [](int32_t thread_count, int32_t interval_ms) {
      // run_pool_task is the routine every task of this pool is handed to.
      return create_worker_pool(thread_count, interval_ms, run_pool_task);
    };
  }
  if (!steps.pause_pool) steps.pause_pool = pause_pool;
  if (!steps.resume_pool) steps.resume_pool = resume_pool;
  if (!steps.stop_pool) steps.stop_pool = stop_pool;
}

}  // namespace quill::collector
