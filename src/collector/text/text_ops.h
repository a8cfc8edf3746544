// Text operations on GBK byte strings.
//
// A text is a std::string of GBK bytes; lengths and positions count bytes and positions are
// 1-based, -1 meaning "not found". A double-byte character is a lead byte of 0x80 or above
// and the byte after it. Operations marked character-aware test for matches only where a
// character begins, stepping from their starting point over both bytes of a double-byte
// character; the blind ones count bytes and may cut a character in two. A text is taken
// whole: a zero byte inside it is an ordinary one-byte character.
//
// Pure functions of their arguments, safe from any thread. No operation reads or writes
// outside its arguments, whatever the positions and counts.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::collector {

// Byte arrays are std::string too: they may hold zero bytes.
using Bytes = std::string;

// Left out: the whole text.
inline constexpr int kWholeText = INT_MAX;
// Left out: replace every occurrence.
inline constexpr int kReplaceAll = -1;

// The number of bytes.
int measure_text(std::string_view text);

// Character-aware. Position of the first occurrence of `sought` beginning at or after
// `start` (1 or less: from the first byte; beyond the last byte: -1). With `ignore_case`
// only ASCII letters are folded. An empty `sought` gives 1 when the part from `start` is
// non-empty, else -1.
int locate_text(std::string_view text, std::string_view sought, int start = 1,
                bool ignore_case = false);

// Character-aware (stepping from the first byte). Position of the last occurrence lying
// wholly within bytes 1 .. before-1; `before` past the end means the whole text, 1 or less
// gives -1. An empty `sought` gives 1 when that part is non-empty, else -1.
int locate_text_last(std::string_view text, std::string_view sought, int before = kWholeText,
                     bool ignore_case = false);

// Blind. The first / last `count` bytes; 0 or below gives "", at or above the length the
// whole text.
std::string take_text_left(std::string_view text, int count);
std::string take_text_right(std::string_view text, int count);
// Blind. `count` bytes from position `start`, cut at the end; a start below 1 or beyond the
// last byte, or a count of 0 or below, gives "".
std::string take_text_middle(std::string_view text, int start, int count);

// Character-aware. A copy with occurrences of `sought` replaced left to right without
// overlap (the search goes on behind the replaced bytes). Bytes before `start` are copied
// unchanged; `count` limits the number of replacements (kReplaceAll or any negative: all;
// 0: none). `case_sensitive` false folds ASCII letters. An empty text or sought, or a start
// beyond the end, gives an unchanged copy. Linear in the text.
std::string replace_in_text(std::string_view text, std::string_view sought,
                            std::string_view replacement = {}, int start = 1,
                            int count = kReplaceAll, bool case_sensitive = true);

// Character-aware. The piece before each separator always counts (empty ones too); the
// piece after the last separator only when non-empty. "" gives no pieces; an empty
// separator gives the whole text as one piece. With a limit only the first `limit` pieces
// are returned (0 or below: none).
std::vector<std::string> split_text_on(std::string_view text, std::string_view separator = ",",
                                       std::optional<int> limit = std::nullopt);

// Removes leading and trailing blanks: ASCII space and the full-width space (A1 A1) only.
std::string trim_spaces(std::string_view text);
// Character-aware. Removes every ASCII space and full-width space.
std::string strip_all_spaces(std::string_view text);
// Character-aware. A-Z become a-z; double-byte characters stay as they are.
std::string lowercase_ascii(std::string_view text);

// `count` ASCII spaces; below 1 gives "".
std::string make_spaces(int count);
// A one-byte text of the low 8 bits of `code`; a code whose low 8 bits are 0 gives "".
std::string make_char(int32_t code);
// The byte at `position` as a signed value (-128 .. 127); 0 outside 1 .. length.
int32_t read_char_code(std::string_view text, int position = 1);

}  // namespace quill::collector
