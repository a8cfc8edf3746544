// The pages of the sample web: search result pages in the markup the collector reads, site
// start pages that link in every way a page can, and article pages (GBK and UTF-8) that the
// extraction keeps or drops. Pure functions; the servers are in sample_web.h.
#pragma once

#include <string>
#include <vector>

namespace quill::sample_web {

// A search result page (UTF-8) showing `addresses` in the collector's markers.
std::string result_page(const std::vector<std::string>& addresses);

// Kinds of article page on a site.
enum class ArticleKind {
  kGood,     // a whole article that is kept
  kContact,  // a good article carrying phone numbers and a web address
  kError,    // title "404"
  kMember,   // the first line holds a drop word: dropped
  kShort,    // too few Chinese characters: dropped
};

// The paragraphs of article `number` of `site`, as UTF-8, in order; each longer than 20 bytes
// and free of blanks, so they survive the page task's cleaning unchanged.
std::vector<std::string> article_paragraphs(int site, int number, ArticleKind kind);

// An article page. With `utf8` the page is UTF-8 and says so, else GBK (gb2312).
std::string article_page(int site, int number, ArticleKind kind, bool utf8);

// The article's text as the page task writes it (GBK, lines joined by "\r\n"), for a kind
// that is kept; contact details already stripped.
std::string expected_article_text(int site, int number, ArticleKind kind);

// A start page linking to `paths` (each of the form "/…"), one link per entry, using the
// attribute forms in turn, plus links the harvester drops (images, "..", other hosts,
// relative names, query strings).
std::string start_page(const std::string& site_host, const std::vector<std::string>& paths);

}  // namespace quill::sample_web
