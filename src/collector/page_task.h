// The pool's task routine and the page task.
//
// A page task downloads one article page, extracts the article (one page at a time, under
// extraction_lock), drops error pages, short texts and member, comment and about-us pages,
// cleans the text, and either posts its longer lines as paragraph tasks or writes it as a
// numbered file. Runs on worker threads, many at once.
#pragma once

#include <string>
#include <string_view>

#include "collector/globals.h"  // extraction_lock

namespace quill::collector {

inline constexpr int kPageTaskType = 1;
inline constexpr int kParagraphTaskType = 2;
inline constexpr int kParagraphTaskTag = 1;
inline constexpr int kPageTimeoutSeconds = 7;

// The routine the pool is created with: runs the task on a private copy of its payload.
void run_pool_task(int task_type, int task_tag, const std::string& task_payload);
// A fresh copy; the empty text for an absent one.
std::string copy_text(const std::string* text);
// Type 1: a page task; any other type: a paragraph task. The tag is not looked at.
void dispatch_task(int task_type, int task_tag, const std::string& task_payload);
// One article link: fetch, extract, filter, then post paragraphs or write the article.
void process_page_task(std::string url);

}  // namespace quill::collector
