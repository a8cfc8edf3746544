// Paragraph recombination: paragraphs posted by page tasks, arriving mixed from many pages,
// are gathered into groups of a set byte size and groups into combined articles of a set
// number of groups; each combined article becomes a numbered file.
//
// Runs on worker threads. One task's pass over the shared state is one step with respect to
// every other task (recombination_lock); the state outlives runs and is reset only by a
// program start.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace quill::collector {

extern std::mutex recombination_lock;
// GUARDED_BY(recombination_lock): the group being filled ("<p>" + first paragraph, then
// "</p>" + each further one), empty between groups.
extern std::string paragraph_group;
// GUARDED_BY(recombination_lock): closed groups in combined_article.
extern std::atomic<int32_t> group_count;
// GUARDED_BY(recombination_lock): the closed groups joined by "</p>".
extern std::string combined_article;

// Adds `paragraph` to the recombination state; writes and logs a combined article when one
// closes. Each call takes one copy of collector_settings.
void process_paragraph_task(std::string_view paragraph);

}  // namespace quill::collector
