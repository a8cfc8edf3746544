// Log lines of written articles, and the hooks through which the tasks reach pool and log.
#include "collector/article_output.h"
#include "collector/article_task_hooks.h"
#include "collector/log_writer.h"
#include "collector/pool_control.h"
#include "platform/gbk.h"

namespace quill::collector {

namespace {

ArticleTaskHooks default_hooks() {
  ArticleTaskHooks hooks;
  hooks.add_task = [](int type, int tag, const std::string& text, bool unique) {
    return add_pool_task(type, tag, text, unique);
  };
  hooks.pending_count = [] { return static_cast<int>(get_pending_task_count()); };
  hooks.log = [](const std::string& message, std::optional<uint32_t> colour) {
    append_log(message, colour.value_or(kColourLogDefault));
  };
  return hooks;
}

}  // namespace

ArticleTaskHooks& article_task_hooks() {
  // Never destroyed: threads and exit routines may use it during static teardown.
  static ArticleTaskHooks& hooks = *new ArticleTaskHooks(default_hooks());
  return hooks;
}

void reset_article_task_hooks() { article_task_hooks() = default_hooks(); }

void log_written_article(std::string_view label, int32_t number) {
  constexpr uint32_t kRed = 255;
  static const std::string& kPending = *new std::string(platform::gbk("  剩余任务数："));
  const ArticleTaskHooks& hooks = article_task_hooks();
  if (!hooks.log) return;
  const int pending = hooks.pending_count ? hooks.pending_count() : 0;
  hooks.log(std::string(label) + std::to_string(number) + kPending + std::to_string(pending), kRed);
}

}  // namespace quill::collector
