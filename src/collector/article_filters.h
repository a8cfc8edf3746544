// Filters that the page task applies to an extracted article, and the marker cut that the
// collection thread also uses. Plain functions, safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

namespace quill::collector {

// The GB2312 hanzi of `text` (lead byte B0..F7, trail byte A1..FE), in order; every other
// character is dropped. A lone last byte is never examined.
std::string keep_chinese_only(std::string_view text);

// The part of `text` before the first `marker` at or after `start_position` (0 or less
// counts as 1), or the empty text when there is none.
std::string take_text_before(std::string_view text, std::string_view marker, int start_position = 1,
                             bool case_blind = false);

// Removes one "\r\n" from the start and one from the end of `text` (in place), then
// returns it with every run of blank lines shrunk to one line break.
std::string trim_blank_lines(std::string& text);

// Removes long numbers, web addresses, domain-like dotted runs and phone numbers; `text`
// takes the result, which is also returned. The empty text comes back unchanged. A pattern
// the engine gives up on (a dotted run tens of kilobytes long) leaves its step's text as is.
std::string strip_contact_info(std::string& text);

}  // namespace quill::collector
