// How the article tasks reach the pool and the log.
//
// By default they reach the worker pool (add_pool_task, get_pending_task_count) and the log
// writer (append_log); tests point them at their own
// recorders. An unset hook does nothing (no task posted, pending count 0, no log line).
// Set them before any task runs; they are read without a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quill::collector {

struct ArticleTaskHooks {
  // Posts a task: type, tag, payload, unique flag. True when it was queued.
  std::function<bool(int type, int tag, const std::string& text, bool unique)> add_task;
  // Tasks still waiting in the pool.
  std::function<int()> pending_count;
  // One log line in the given colour (0x00BBGGRR), or the log's default colour.
  std::function<void(const std::string& message, std::optional<uint32_t> colour)> log;
};

ArticleTaskHooks& article_task_hooks();
// Back to the defaults.
void reset_article_task_hooks();

}  // namespace quill::collector
