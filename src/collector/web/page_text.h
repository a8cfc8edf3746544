// Page text: a URL turned into GBK text, decoding UTF-8 pages, and the marker search that the
// charset rule and the article title use.
//
// Safe to call from any number of threads at once; nothing is shared between calls.
#pragma once

#include <string>
#include <string_view>

namespace quill::collector {

// Downloads the page (a GET with the default headers, this time-out in seconds) and returns
// its bytes up to the first zero byte as GBK text, decoded from UTF-8 when the page's markup
// names a charset (the text between the first "charset=" and the next ">", any case) that
// does not contain "gb". "" when nothing was received.
std::string fetch_page_text(std::string_view page_url, int timeout_seconds);

// UTF-8 bytes as GBK text. A leading byte-order mark is dropped; an invalid sequence and a
// character GBK cannot hold each become "?"; the text ends before a decoded zero byte.
std::string decode_utf8_bytes(std::string_view utf8_bytes);

// The text between the first `left_marker` found from `start` and the first `right_marker`
// after it; "" when either is missing. "#引号" in a marker stands for a double quote.
std::string take_text_between(std::string_view text, std::string_view left_marker,
                              std::string_view right_marker, int start = 1,
                              bool ignore_case = false);

}  // namespace quill::collector
