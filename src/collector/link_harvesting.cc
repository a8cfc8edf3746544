/*
 * Harvests same-site page links from HTML text and holds the small address and list routines
 * around it. extract_site_links reads a page through support::http_get, cuts it at its first zero
 * byte and hands it to harvest. harvest scans four attribute markers in a lower-cased copy,
 * resolves each value against the site, keeps page links and pauses with a stop check between
 * searches; harvest_links_from_page runs the same scan without waits. The second mode,
 * extract_links_by_regex, lists href values with collect_href_values on the start page and again
 * on each value found.
 */
#include "collector/link_harvesting.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "collector/link_harvesting_support.h"
#include "collector/text/delays.h"
#include "collector/text/remove_duplicates.h"
#include "collector/text/text_ops.h"
#include "platform/thread_stop.h"

namespace quill::collector {

namespace {

using support::contains;
using support::kNotFound;
using support::locate;
using support::locate_last;

// Seconds allowed for each page read in both modes.
constexpr int kSiteTimeoutSeconds = 6;

struct AttributeMarker {
  std::string_view marker;
  std::string_view closing;
};
// Scanned in this order; each scan starts again at the top of the page.
constexpr std::array<AttributeMarker, 4> kAttributeMarkers{{
    {"src=\"", "\""},
    {"href=\"", "\""},
    {"background=\"", "\""},
    {"href='", "'"},
}};

// Pause between attribute searches; true once the thread is asked to stop.
bool pause_between_searches() {
  // The wait is read from harvest_pacing on every call, so a change made before a run applies to
  // it.
  support::wait_with_events(harvest_pacing().attribute_wait_ms);
  return platform::stop_requested_for_this_thread();
}

// One attribute value made absolute; empty when it is not a same-site page link.
std::string resolve_link(std::string value, std::string_view site_url, std::string_view directory) {
  // Backslashes become slashes first, so "a\b.htm" resolves as "a/b.htm".
  value = support::replace_all(value, "\\", "/", true);
  if (!value.empty() && value.front() == '/') {
    value = std::string(site_url) + value;
  } else if (value.compare(0, 7, "http://") != 0) {
    value = std::string(directory) + value;
  }
  // Drops parent steps, anything but a page extension, and absolute links that do not contain the
  // site address, such as those to other hosts.
  if (contains(value, "..") || classify_link(value) != 1 || !contains(value, site_url)) return {};
  return value;
}

// Harvests the page; `pause` runs after every marker search and returns true to give up, which
// yields no links. The markers are searched case-blind in a lower-cased copy of the page made
// once (same length, same character starts), so that a scan stays linear in the page.
template <typename Pause>
std::vector<std::string> harvest(std::string_view page, std::string_view site_url, Pause pause) {
  const std::string directory = get_url_directory(site_url);
  // lowercase_ascii keeps the length, so offsets found in the copy index the original page, and
  // values are cut from the original to keep their case.
  const std::string folded = lowercase_ascii(page);
  std::vector<std::string> links;
  for (const AttributeMarker& attribute : kAttributeMarkers) {
    std::size_t from = 0;
    while (true) {
      const std::size_t found = locate(folded, attribute.marker, from);
      // The pause runs even after a search that found nothing; a stop here discards every link
      // gathered so far.
      if (pause()) return {};
      if (found == kNotFound) break;
      const std::size_t value_start = found + attribute.marker.size();
      const std::size_t closing = locate(folded, attribute.closing, value_start);
      std::string value;
      // When the quote never closes, the value stays empty and still goes through resolve_link.
      if (closing != kNotFound)
        value = std::string(page.substr(value_start, closing - value_start));
      std::string link = resolve_link(std::move(value), site_url, directory);
      if (!link.empty()) links.push_back(std::move(link));
      // The next search restarts one byte after the marker, not after its value.
      from = found + 1;
    }
    // A second pause after each marker's scan, matching attribute_wait_ms.
    if (pause()) return {};
  }
  // Repeats are dropped keeping the first, so marker order and then page order survive.
  dedupe_text_or_int_list(links);
  return links;
}

}  // namespace

HarvestPacing& harvest_pacing() {
  // A function-local static, made on the first call; later reads and writes share this one object
  // without a lock.
  static HarvestPacing pacing;
  return pacing;
}

std::vector<std::string> extract_all_between(std::string_view source_text,
                                             std::string_view start_marker,
                                             std::string_view end_marker,
                                             const BetweenOptions& options) {
  std::vector<std::string> items;
  if (start_marker.empty()) return items;  // would find itself forever
  std::size_t position = options.start_position;
  while (true) {
    const std::size_t start = locate(source_text, start_marker, position, options.case_blind);
    if (start == kNotFound) break;
    // Example: in "<a>1<a>2</a>" with markers "<a>" and "</a>", the first item is "1<a>2"; the
    // search then resumes at offset 3, finds the second "<a>" at 4 and gives "2".
    position = start + start_marker.size();
    const std::size_t end = locate(source_text, end_marker, position, options.case_blind);
    // No end marker after this position means none after any later start either, so stopping loses
    // nothing.
    if (end == kNotFound) break;
    std::string item = options.prefix;
    // The start marker is inserted ahead of the prefix, giving start marker, prefix, text, suffix,
    // end marker.
    if (options.keep_start_marker) item.insert(0, start_marker);
    item.append(source_text.substr(position, end - position));
    item += options.suffix;
    if (options.keep_end_marker) item.append(end_marker);
    // The limit counts the whole built item: with a limit of 10, items of up to 9 bytes are kept.
    if (options.length_limit == 0 || item.size() < static_cast<std::size_t>(options.length_limit)) {
      items.push_back(std::move(item));
    }
    pump_events();
  }
  return items;
}

std::vector<std::string> filter_by_substrings(std::string_view exclusions,
                                              const std::vector<std::string>& candidates,
                                              std::vector<std::string> kept) {
  const std::vector<std::string> entries = support::split_lines(exclusions);
  for (const std::string& candidate : candidates) {
    // A candidate is dropped when any entry occurs anywhere inside it.
    const bool excluded = std::any_of(entries.begin(), entries.end(),
                                      [&](const std::string& e) { return contains(candidate, e); });
    if (!excluded) kept.push_back(candidate);
    yield_to_input();
  }
  // Repeats are removed across the whole result, including entries that `kept` held on entry.
  remove_duplicates(kept);
  return kept;
}

std::vector<std::string> harvest_links_from_page(std::string_view page, std::string_view site_url) {
  return harvest(page, site_url, [] { return false; });
}

std::vector<std::string> extract_site_links(const std::string& site_url) {
  const std::string body = support::http_get(site_url, kSiteTimeoutSeconds);
  // The stop check follows the read, so a stop that comes during the read still yields nothing.
  if (body.empty() || platform::stop_requested_for_this_thread()) return {};
  // The page is read up to its first zero byte, as text, without any charset conversion.
  const std::string_view page(body.data(), std::min(body.size(), body.find('\0')));
  return harvest(page, site_url, pause_between_searches);
}

std::string get_url_directory(std::string_view url) {
  const std::size_t slash = locate_last(url, "/", url.size(), false);
  const std::size_t dot_from = slash == kNotFound ? 0 : slash;
  if (locate(url, ".", dot_from, false) == kNotFound) return std::string(url);
  if (slash == kNotFound) return {};
  return std::string(url.substr(0, slash + 1));
}

std::string get_url_extension(std::string_view url) {
  const std::string u = support::replace_all(url, "\\", "/", true);
  const std::size_t slash = locate_last(u, "/", u.size(), false);
  const std::size_t dot = locate(u, ".", slash == kNotFound ? 0 : slash, false);
  if (dot == kNotFound) return {};
  return u.substr(dot + 1);
}

int classify_link(std::string_view url) {
  // Lower-casing lets "INDEX.HTML" count as a page.
  const std::string extension = lowercase_ascii(get_url_extension(url));
  static const std::array<std::pair<std::string_view, int>, 13> kClasses{{
      {"htm", 1},
      {"html", 1},
      {"shtml", 1},
      {"bmp", 2},
      {"jpg", 2},
      {"gif", 2},
      {"png", 2},
      {"swf", 3},
      {"zip", 4},
      {"rar", 4},
      {"exe", 5},
      {"cmd", 5},
      {"bat", 5},
  }};
  // Only an exact match counts, so "a.html?id=1" has extension "html?id=1" and gets 0.
  for (const auto& [name, kind] : kClasses) {
    if (extension == name) return kind;
  }
  return 0;
}

std::vector<std::string> extract_links_by_regex(const std::string& site_url) {
  const std::vector<std::string> values = collect_href_values(site_url);
  std::vector<std::string> links;
  for (const std::string& value : values) {
    if (platform::stop_requested_for_this_thread()) return {};
    std::string tail = take_text_after_last(value, "//");
    if (classify_link(tail) == 1) links.push_back(std::move(tail));
    // Each first-level value costs one more page read through collect_href_values.
    for (const std::string& deeper : collect_href_values(value)) {
      const std::string deeper_tail = take_text_after_last(deeper, "//");
      if (classify_link(deeper_tail) == 1) links.push_back("http://" + deeper_tail);
    }
    yield_to_input();
  }
  if (!values.empty()) dedupe_text_or_int_list(links);
  return links;
}

std::vector<std::string> collect_href_values(std::string url) {
  if (contains(url, "http://")) url = replace_texts(url, {{"http://", ""}}, false);
  const std::string body = support::http_get("http://" + url, kSiteTimeoutSeconds);
  const std::string_view page(body.data(), std::min(body.size(), body.find('\0')));
  // The full value is kept before `url` is trimmed, to recognise a link back to the page itself.
  const std::string host = url;
  std::vector<std::string> values;
  for (std::string value : support::find_href_values(page)) {
    if (platform::stop_requested_for_this_thread()) return {};
    if (!contains(value, "http")) {
      // Relative values resolve against the host; from here on `url` is the host alone.
      const std::size_t slash = locate(url, "/");
      // The trim persists, so every later relative value also resolves against the bare host.
      if (slash != kNotFound) url = url.substr(0, slash);
      value = "http://" + url + value;
    }
    if (is_page_link(value, url)) {
      value = replace_texts(value, {{"\"", ""}, {"'", ""}}, true);
      if (value != "http://" + host) values.push_back(std::move(value));
    }
    // One wait for each href value, whether or not it is kept.
    support::wait_with_events(harvest_pacing().match_wait_ms);
  }
  remove_duplicates(values);
  return values;
}

bool is_page_link(std::string_view link, std::string_view part) {
  if (!contains(link, part)) return false;
  if (contains(link, ".html") || contains(link, ".htm") || contains(link, ".shtml")) return true;
  return contains(link, "/") && contains(link, "?") && contains(link, ".");
}

std::string replace_texts(std::string_view text, std::initializer_list<TextReplacement> pairs,
                          bool case_sensitive, int count, int start_position) {
  std::string result(text);
  // Each pair works on the result of the previous one, so an earlier replacement can create text
  // for a later pair to find.
  for (const TextReplacement& pair : pairs) {
    result = support::replace_all(result, pair.sought, pair.replacement, case_sensitive,
                                  start_position, count);
  }
  return result;
}

std::string take_text_after_last(std::string_view text, std::string_view marker, int before,
                                 bool ignore_case) {
  const std::size_t limit =
      before <= 0 ? text.size()
                  : std::min<std::size_t>(text.size(), static_cast<std::size_t>(before - 1));
  const std::size_t found = locate_last(text, marker, limit, ignore_case);
  if (found == kNotFound) return {};
  return std::string(text.substr(found + marker.size()));
}

int dedupe_text_or_int_list(std::vector<std::string>& texts) { return remove_duplicates(texts); }

int dedupe_text_or_int_list(std::vector<int>& numbers) {
  // The set records what was seen; `kept` keeps the first occurrences in their original order.
  std::unordered_set<int> seen;
  std::vector<int> kept;
  for (int number : numbers) {
    if (seen.insert(number).second) kept.push_back(number);
  }
  numbers = std::move(kept);
  return static_cast<int>(numbers.size());
}

int index_of_text(const std::vector<std::string>& texts, std::string_view text) {
  const auto it = std::find(texts.begin(), texts.end(), text);
  // Adds 1 to turn the 0-based distance into a 1-based index.
  return it == texts.end() ? -1 : static_cast<int>(it - texts.begin()) + 1;
}

int index_of_int(const std::vector<int>& numbers, int number) {
  const auto it = std::find(numbers.begin(), numbers.end(), number);
  return it == numbers.end() ? -1 : static_cast<int>(it - numbers.begin()) + 1;
}

}  // namespace quill::collector
