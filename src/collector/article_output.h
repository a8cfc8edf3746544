// Numbered article files in the output folder, and the counters that number them.
//
// Whole articles are numbered from 0 by `article_counter`, combined articles from 1 by
// `combined_counter`; both start afresh at every program start and share one folder. A file
// is never overwritten: when the chosen name exists, the next free number is used.
// Safe for concurrent use: whole articles are numbered and written under a lock of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace quill::collector {

extern std::atomic<int32_t> article_counter;   // next whole-article number
extern std::atomic<int32_t> combined_counter;  // last combined-article number

// The program's directory followed by "/QQ5730628/".
std::string output_folder();
// Tests point the writers at a folder of their own; an empty path restores the default.
void set_output_folder(std::string folder);

enum class NewFileResult { kWritten, kExists, kFailed };
// Creates `path` only when it does not exist and writes `bytes` into it. A partly written
// file is removed again.
NewFileResult write_new_file(const std::string& path, std::string_view bytes);

// Writes `bytes` as "<number>.txt" at the first free number from `first`. The number used,
// or -1 when the write failed.
int32_t write_numbered_file(int32_t first, std::string_view bytes);

// Writes a whole article at the next number, advances `article_counter` past it and logs
// "已采集文章:" with the number plus one. False, with the counter unchanged, when the write
// fails.
bool write_whole_article(std::string_view text);

// Logs a written article: `label`, the number, "  剩余任务数：" and the pending task count.
void log_written_article(std::string_view label, int32_t number);

}  // namespace quill::collector
