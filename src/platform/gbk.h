// GBK (code page 936) conversions.
//
// The program keeps every text as GBK bytes; UTF-8 exists only at the window's edge and
// while decoding web pages, UTF-32 only inside the regular-expression engine. The table is
// code page 936's: glibc's GBK table (which has the euro sign at 0x80) plus the three
// user-defined areas, which code page 936 maps onto the Private Use Area U+E000..U+E765.
// Conversions never stop at bad input: an invalid sequence, and a character the target
// cannot hold, each become "?". Safe for concurrent use: the table is built once, on first
// use, and then only read.
#pragma once

#include <string>
#include <string_view>

namespace quill::platform {

// A system text written in UTF-8 source, turned into GBK. Callers cache the result in a
// `static const std::string`.
std::string gbk(std::string_view utf8);

std::string utf8_to_gbk(std::string_view utf8);
std::string gbk_to_utf8(std::string_view gbk_text);
std::u32string gbk_to_utf32(std::string_view gbk_text);
std::string utf32_to_gbk(std::u32string_view text);

// Length in bytes of the well-formed UTF-8 sequence that starts `text`, or 0 when the
// first bytes are not one (overlong forms, surrogates and values past U+10FFFF included).
int utf8_sequence_length(std::string_view text);

}  // namespace quill::platform
