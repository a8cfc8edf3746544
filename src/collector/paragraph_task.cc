/*
 * Recombines paragraphs from many pages into numbered articles, doing all work under
 * recombination_lock so that each call is one step on the shared group and article. A paragraph
 * opens a group, extends it, or, once the group has reached bytes_per_group, closes it and opens
 * the next one. When group_count reaches groups_per_article, the article is closed, numbered from
 * combined_counter and written. Logging happens only after the lock is released.
 */
#include "collector/paragraph_task.h"

#include <optional>

#include "collector/article_output.h"
#include "collector/collector_settings.h"
#include "platform/gbk.h"

namespace quill::collector {

std::mutex recombination_lock;
std::string paragraph_group;
std::atomic<int32_t> group_count{0};
std::string combined_article;

void process_paragraph_task(std::string_view paragraph) {
  // Never destroyed: threads and exit routines may use it during static teardown.
  static const std::string& kLabel = *new std::string(platform::gbk("已组合文章:"));
  const CollectorSettings settings = collector_settings.load();
  std::optional<int32_t> written;
  {
    std::scoped_lock lock(recombination_lock);
    bool started_next_group = false;
    if (paragraph_group.empty()) {
      paragraph_group = "<p>";
      paragraph_group.append(paragraph);
    } else if (static_cast<int64_t>(paragraph_group.size()) < settings.bytes_per_group) {
      paragraph_group += "</p>";
      paragraph_group.append(paragraph);
    } else {
      // The group is full: it closes, and the paragraph that closed it opens the next one.
      ++group_count;
      if (combined_article.empty()) {
        combined_article = paragraph_group;
      } else {
        combined_article += "</p>" + paragraph_group;
      }
      paragraph_group = "<p>";
      paragraph_group.append(paragraph);
      started_next_group = true;
    }

    if (group_count >= settings.groups_per_article) {
      combined_article += "</p>";
      const int32_t number = ++combined_counter;
      if (settings.write_files) {
        const int32_t used = write_numbered_file(number, combined_article);
        if (used >= 0) {
          // The counter follows the number the writer actually used, so the next article continues
          // from there.
          combined_counter = used;
          written = used;
        }
      }
      group_count = 0;
      combined_article.clear();
      if (!started_next_group) paragraph_group.clear();
    }
  }
  // Logged after the lock is released, and only when the writer returned a file number.
  if (written) log_written_article(kLabel, *written);
}

}  // namespace quill::collector
