// Article extraction: finds the title, the publication date and the main text of a web
// page without knowing anything of the site.
//
// The markup is stripped with a fixed list of patterns, the rest is cut into lines, and the
// block of lines around a punctuation-poor seed line that reads most like prose wins; the
// date is taken from its head and the trailer (source line, editor line, paging links) cut.
//
// `compute_article` is the pure computation: safe for concurrent use. `extract_article`
// adds the shared punctuation list and the closing 100 ms wait; its caller holds
// `extraction_lock`, so at most one page is extracted at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quill::collector {

struct ArticleInfo {
  std::string article_date;     // the date as the page writes it, or empty
  std::string article_title;    // the page title cut at its first separator, or empty
  std::string article_content;  // " " + the article's lines joined by "\r\n"; never empty

  bool operator==(const ArticleInfo&) const = default;
};

// The nineteen punctuation marks as GBK bytes, in their fixed order; "、" stands twice.
const std::vector<std::string>& punctuation_mark_list();

// Title, date and content of `page` (GBK bytes). No waiting, no shared state.
ArticleInfo compute_article(std::string_view page);

// compute_article, then rebuilds `punctuation_marks` and waits 100 ms (stop-aware).
// REQUIRES: the caller holds extraction_lock.
ArticleInfo extract_article(std::string_view page);

// Every run of `byte_value` shortened to one byte; a run at the very start removed.
// The result ends at the first zero byte.
std::string collapse_repeated_byte(std::string_view text, int byte_value);

// Smallest 1-based position at or after `start` where any mark begins, or -1. Marks that
// begin at byte 9000 or later are not seen.
int find_nearest_punctuation(std::string_view line, int start);

// Occurrences of every mark, each mark counted on its own ("、" therefore twice).
int count_punctuation(std::string_view bytes);

}  // namespace quill::collector
