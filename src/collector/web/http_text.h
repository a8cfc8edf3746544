// The text routines HTTP requests are built from: Base64, header lines, marker searches and
// the cookie merge. Texts are GBK; positions are 1-based bytes as in collector/text/text_ops.h.
//
// Pure functions of their arguments, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quill::collector {

// Standard Base64 with "=" fill and no line breaks; "" for no bytes.
std::string encode_base64(std::string_view bytes);

// The text before / after a header line's first ":", blanks trimmed at both ends; "" when the
// line has no ":".
std::string get_header_name(std::string_view line);
std::string get_header_value(std::string_view line);

// The part of `text` before the first `marker` found from `start` (below 1 counts as 1);
// "" when the marker is not found.
std::string http_text_before(std::string_view text, std::string_view marker, int start = 1,
                             bool ignore_case = false);

// The text between the first `left_marker` found from `start` and the first `right_marker`
// after it; "" when either is missing. "#引号" in a marker stands for one double quote.
std::string http_text_between(std::string_view text, std::string_view left_marker,
                              std::string_view right_marker, int start = 1,
                              bool ignore_case = false);

// Merges cookie texts ("name=value; name=value"): blanks are removed from both variables,
// new values win over sent ones of the same name, new cookies come first, a cookie whose value
// is "deleted" is dropped, repeats are removed. The result is also stored into `sent_cookies`.
std::string merge_cookies(std::string& sent_cookies, std::string& new_cookies);

// The text before a cookie item's first "=", trimmed; the whole item trimmed without one.
std::string get_cookie_name(std::string_view item);

// True when some item's cookie name equals `name` byte for byte.
bool find_cookie_by_name(const std::vector<std::string>& items, std::string_view name);

// The parts of `text` (split at `separator`, or into characters) without repeats, first
// occurrences kept in order, joined by `separator`.
std::string remove_duplicate_parts(std::string_view text, std::string_view separator,
                                   bool split_by_separator);

// The characters of a GBK text: a byte of 0x81 or more with a byte after it is one character,
// so is "\r\n"; every other byte is one by itself. The count is the vector's size.
std::vector<std::string> split_into_characters(std::string_view text);

// The 1-based index of the first item equal to `text`, or -1.
int find_text_in_list(const std::vector<std::string>& items, std::string_view text);

}  // namespace quill::collector
