/*
 * Runs pool tasks on worker threads. run_pool_task copies the payload, and dispatch_task sends
 * type 1 down the page path and every other type to paragraph recombination. The page path fetches
 * the page and extracts the article under extraction_lock. It then applies a byte minimum to the
 * Chinese-only text and the first-line rules, strips blank lines and spaces, and optionally
 * removes contact details. Settings are loaded once per page, so a change partway through a task
 * does not mix values. In paragraph mode each line longer than 20 bytes is posted back to the pool
 * as a paragraph task; otherwise the whole article is written if file writing is on.
 */
#include "collector/page_task.h"

#include <vector>

#include "collector/article_extraction.h"
#include "collector/article_filters.h"
#include "collector/article_output.h"
#include "collector/article_task_hooks.h"
#include "collector/collector_settings.h"
#include "collector/paragraph_task.h"
#include "collector/text/delays.h"
#include "collector/text/text_ops.h"
#include "collector/web/page_text.h"
#include "platform/gbk.h"

namespace quill::collector {

namespace {

using platform::gbk;

constexpr size_t kLongestUnpostedLine = 20;  // lines of 20 bytes or less are not posted
constexpr int kPacingMs = 10;                // after every line in paragraph mode

// A plain substring test for each word; the first hit returns true.
bool contains_any(std::string_view text, const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (locate_text(text, word) != -1) return true;
  }
  return false;
}

// The first line decides: a member, comment or about-us page is dropped (false); a first
// line that only labels the page ("正文", "作者" ...) goes, with every copy of it.
bool apply_first_line_rules(std::string& content) {
  using Words = std::vector<std::string>;
  // Never destroyed: threads and exit routines may use it during static teardown.
  static const Words& kDropWords = *new Words{gbk("会员"), gbk("评论"), gbk("关于我们")};
  static const Words& kStripWords =
      *new Words{gbk("正文"), gbk("主页"),     gbk("位置"),    gbk("首页"),
                 gbk("作者"), gbk("文章导读"), gbk("文章摘要")};
  const std::string first_line = take_text_before(content, "\r\n");
  if (contains_any(first_line, kDropWords)) return false;
  if (contains_any(first_line, kStripWords)) {
    // With kReplaceAll, every copy of the label line is removed, wherever it appears in the
    // content.
    content = replace_in_text(content, first_line, "", 1, kReplaceAll, true);
  }
  return true;
}

void post_paragraphs(const std::string& content) {
  const ArticleTaskHooks& hooks = article_task_hooks();
  for (const std::string& piece : split_text_on(content, "\r\n")) {
    // Posting needs the add_task hook; without it, lines are still paced but go nowhere. For
    // example, a 20-byte line (ten double-byte characters) is held back, while a 21-byte line is
    // posted.
    if (piece.size() > kLongestUnpostedLine && hooks.add_task) {
      hooks.add_task(kParagraphTaskType, kParagraphTaskTag, piece, false);
    }
    // Each line, posted or not, costs a 10 ms delay plus an event pump.
    delay_with_events(kPacingMs);
    pump_events_if_input();
  }
}

}  // namespace

std::string copy_text(const std::string* text) { return text ? *text : std::string(); }

void run_pool_task(int task_type, int task_tag, const std::string& task_payload) {
  const std::string payload = copy_text(&task_payload);
  dispatch_task(task_type, task_tag, payload);
}

void dispatch_task(int task_type, int /*task_tag*/, const std::string& task_payload) {
  if (task_type == kPageTaskType) {
    process_page_task(task_payload);
  } else {
    process_paragraph_task(task_payload);
  }
}

void process_page_task(std::string url) {
  if (url.empty()) return;
  if (locate_text(url, "://") == -1) url = "http://" + url;
  const std::string page = fetch_page_text(url, kPageTimeoutSeconds);

  ArticleInfo article;
  {
    // Extraction runs one page at a time across all workers; the rest of the task runs in
    // parallel.
    std::scoped_lock lock(extraction_lock);
    article = extract_article(page);
  }
  const CollectorSettings settings = collector_settings.load();
  std::string& content = article.article_content;
  // An empty article, or a title of exactly "404", marks a page that is not an article.
  if (content.empty() || article.article_title == "404") return;
  // Length is measured after keeping only the Chinese text, so markup and Latin text do not count
  // toward min_article_bytes.
  if (static_cast<int64_t>(keep_chinese_only(content).size()) < settings.min_article_bytes) return;
  if (!apply_first_line_rules(content)) return;

  content = strip_all_spaces(trim_blank_lines(content));
  if (settings.filter_contacts) strip_contact_info(content);

  if (settings.paragraph_mode == 1) {
    post_paragraphs(content);
    return;
  }
  if (!settings.write_files) return;
  write_whole_article(content);
}

}  // namespace quill::collector
