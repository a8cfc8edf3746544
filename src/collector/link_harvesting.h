// Site link harvesting: turns a search result page into site names and a site's start page
// into same-site article links, plus the small address and list routines these need.
//
// Plain functions on the calling thread; the collection thread is their one user. The two
// routines that read the web (`extract_site_links`, `extract_links_by_regex`) wait between
// attribute searches as the collector's pacing asks, and end early, returning no links, once
// the calling thread is asked to stop. Everything else is pure. Texts are GBK bytes; the
// searches step over double-byte characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quill::collector {

// Waits of the harvesting routines, in milliseconds. Tests and benchmarks may shorten them;
// set before a run starts (read without a lock).
struct HarvestPacing {
  int attribute_wait_ms = 10;  // after every attribute search and after each marker's scan
  int match_wait_ms = 5;       // after every match of the second mode
};
HarvestPacing& harvest_pacing();

// Options of `extract_all_between`; the defaults are those of the plain call.
struct BetweenOptions {
  bool case_blind = false;
  int length_limit = 0;  // 0: no limit; else only items shorter than this many bytes are kept
  std::string prefix;
  std::string suffix;
  bool keep_start_marker = false;
  bool keep_end_marker = false;
  std::size_t start_position = 0;  // 0-based byte offset where the first search begins
};

// Every text between `start_marker` and the next `end_marker`, in page order. The search
// for the next start marker begins right after the previous start marker, so items may
// overlap. An empty start marker gives no items.
std::vector<std::string> extract_all_between(std::string_view source_text,
                                             std::string_view start_marker,
                                             std::string_view end_marker,
                                             const BetweenOptions& options = {});

// Appends to `kept` the candidates that contain none of the "\r\n"-separated `exclusions`
// (an empty line is found in every non-empty text), then removes repeats; returns `kept`.
std::vector<std::string> filter_by_substrings(std::string_view exclusions,
                                              const std::vector<std::string>& candidates,
                                              std::vector<std::string> kept = {});

// The same-site .htm/.html/.shtml links of an already read start page of `site_url`: the
// values of src="…", href="…", background="…" and href='…' (markers case-blind), in that
// marker order and page order, made absolute, without "..", each once. No waits.
std::vector<std::string> harvest_links_from_page(std::string_view page, std::string_view site_url);

// Reads the start page of `site_url` (6 s time-out) and harvests it as above, waiting
// between attribute searches. Empty when the page could not be read or a stop came.
std::vector<std::string> extract_site_links(const std::string& site_url);

// `url` up to and including its last "/" when a "." follows that "/" (the empty text when
// there is no "/" but a "."), else `url` unchanged.
std::string get_url_directory(std::string_view url);
// The text after the first "." of the last path segment ("\" counts as "/"), or empty.
std::string get_url_extension(std::string_view url);
// 1 page (htm, html, shtml), 2 image, 3 swf, 4 archive, 5 program, 0 anything else.
int classify_link(std::string_view url);

// Second harvesting mode: links found by a pattern on the start page and one level deeper.
std::vector<std::string> extract_links_by_regex(const std::string& site_url);
// The href values of the page that `url` names ("http://" removed from `url` first), made
// absolute, page links of the same host only, each once.
std::vector<std::string> collect_href_values(std::string url);

// True when `link` contains `part` and looks like a page: ".html", ".htm" or ".shtml", or
// all of "/", "?" and ".".
bool is_page_link(std::string_view link, std::string_view part);

struct TextReplacement {
  std::string_view sought;
  std::string_view replacement;
};
// Applies each replacement in turn over the whole text (or `count` occurrences from the
// 1-based `start_position`), left to right without overlap; `case_sensitive` false folds
// ASCII letters.
std::string replace_texts(std::string_view text, std::initializer_list<TextReplacement> pairs,
                          bool case_sensitive, int count = -1, int start_position = 1);

// The text after the last occurrence of `marker` that ends before the 1-based byte
// `before` (0: the whole text); empty when there is none.
std::string take_text_after_last(std::string_view text, std::string_view marker, int before = 0,
                                 bool ignore_case = false);

// Keep each element once, first occurrence first; return the new count.
int dedupe_text_or_int_list(std::vector<std::string>& texts);
int dedupe_text_or_int_list(std::vector<int>& numbers);

// 1-based index of the first equal element, or -1.
int index_of_text(const std::vector<std::string>& texts, std::string_view text);
int index_of_int(const std::vector<int>& numbers, int number);

}  // namespace quill::collector
