// Text searches, waits and the page read that link harvesting and the collection thread
// share. The searches work on GBK bytes and step over double-byte characters, so a match
// never begins on a trail byte. Positions are 0-based; kNotFound marks no match.
// Plain functions, safe on any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::collector::support {

inline constexpr std::size_t kNotFound = std::string_view::npos;

// First match of `sought` beginning at or after `from`; an empty `sought` matches at `from`
// when text remains there. `ignore_case` folds ASCII letters only.
std::size_t locate(std::string_view text, std::string_view sought, std::size_t from = 0,
                   bool ignore_case = false);
// Last match lying wholly within the first `end` bytes.
std::size_t locate_last(std::string_view text, std::string_view sought, std::size_t end,
                        bool ignore_case = false);
inline bool contains(std::string_view text, std::string_view sought) {
  return locate(text, sought) != kNotFound;
}

// Replaces up to `count` (negative: all) occurrences found from the 1-based `start`, left to
// right without overlap.
std::string replace_all(std::string_view text, std::string_view sought,
                        std::string_view replacement, bool case_sensitive, int start = 1,
                        int count = -1);
// Pieces between "\r\n": an empty piece in the middle counts, a trailing one does not.
std::vector<std::string> split_lines(std::string_view text);

// The collector's wait: `ms` milliseconds, ending at once on a stop request.
void wait_with_events(int ms);

// Group 1 of every match of "href=(.*?)(?:\s.*?)?>" in `page`, in page order, by the
// regular-expression matcher with its defaults (case-blind, "." not matching a line feed).
std::vector<std::string> find_href_values(std::string_view page);

// A UTF-8 page as GBK text.
std::string decode_utf8(std::string_view bytes);

// An extra PEM bundle of certificate authorities that HTTPS requests trust.
void set_extra_ca_file(const std::string& path);

// GET with the default headers; the body whatever the status, empty on any failure.
std::string http_get(const std::string& url, int timeout_seconds);

// Replaces the reader behind `http_get` (tests, benchmarks); an empty function restores the
// real one. Set while no collection runs.
using HttpGetFunction = std::function<std::string(const std::string& url, int timeout_seconds)>;
void set_http_get(HttpGetFunction reader);

}  // namespace quill::collector::support
