/*
 * Adapters between link harvesting and the collector's text, regex, delay and web helpers. locate
 * and locate_last turn 0-based offsets into the 1-based positions of locate_text and
 * locate_text_last and back, mapping every negative result to kNotFound. http_get goes to a
 * replaceable reader when one is set, else to send_http_request.
 */
#include "collector/link_harvesting_support.h"

#include "collector/text/delays.h"
#include "collector/text/regex_matcher.h"
#include "collector/text/text_ops.h"
#include "collector/web/http_request.h"
#include "collector/web/page_text.h"
#include "platform/http_client.h"

namespace quill::collector::support {

std::size_t locate(std::string_view text, std::string_view sought, std::size_t from,
                   bool ignore_case) {
  // An offset at or past the end never matches, so the empty text gives kNotFound even for an
  // empty `sought`.
  if (from >= text.size()) return kNotFound;
  const int found = locate_text(text, sought, static_cast<int>(from) + 1, ignore_case);
  return found < 0 ? kNotFound : static_cast<std::size_t>(found - 1);
}

std::size_t locate_last(std::string_view text, std::string_view sought, std::size_t end,
                        bool ignore_case) {
  // A bound of zero leaves no byte for a match.
  if (end == 0) return kNotFound;
  // An `end` of 5 becomes the 1-based bound 6; an end at or past the size searches the whole text.
  const int before = end >= text.size() ? kWholeText : static_cast<int>(end) + 1;
  const int found = locate_text_last(text, sought, before, ignore_case);
  return found < 0 ? kNotFound : static_cast<std::size_t>(found - 1);
}

std::string replace_all(std::string_view text, std::string_view sought,
                        std::string_view replacement, bool case_sensitive, int start, int count) {
  return replace_in_text(text, sought, replacement, start, count, case_sensitive);
}

std::vector<std::string> split_lines(std::string_view text) { return split_text_on(text, "\r\n"); }

void wait_with_events(int ms) {
  delay_with_events(ms);
  pump_events_if_input();
}

std::vector<std::string> find_href_values(std::string_view page) {
  RegexMatcher matcher;
  std::vector<std::string> values;
  // Group 1 keeps any quotes and ends at the first whitespace before a later ">" or at ">":
  // `href="a.htm" class=x>` gives `"a.htm"`.
  matcher.search_regex(R"(href=(.*?)(?:\s.*?)?>)", page);
  const int count = matcher.get_match_count();
  values.reserve(static_cast<std::size_t>(count));
  // Matches are numbered from 1; group 1 of each is taken.
  for (int i = 1; i <= count; ++i) values.push_back(matcher.get_submatch_text(i, 1));
  return values;
}

std::string decode_utf8(std::string_view bytes) { return decode_utf8_bytes(bytes); }

void set_extra_ca_file(const std::string& path) { platform::set_extra_ca_file(path); }

namespace {

HttpGetFunction& reader_override() {
  // Never destroyed: threads and exit routines may use it during static teardown.
  static HttpGetFunction& reader = *new HttpGetFunction;
  return reader;
}

}  // namespace

void set_http_get(HttpGetFunction reader) { reader_override() = std::move(reader); }

std::string http_get(const std::string& url, int timeout_seconds) {
  // The override is looked up on every call, so setting or clearing it takes effect at the next
  // read.
  if (reader_override()) return reader_override()(url, timeout_seconds);
  return send_http_request(url, timeout_seconds);
}

}  // namespace quill::collector::support
