// Character-aware searches over GBK text for the extraction's hot path.
//
// Positions are 0-based offsets here (std::string_view style, npos for not found). A scan
// looks for a match only where a character begins: from its starting point a byte of 0x80
// or above and the byte after it are one character and are passed over together. Plain
// functions, safe for concurrent use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quill::collector::gbk_scan {

inline bool ascii_equal_folded(char a, char b) {
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return fold(a) == fold(b);
}

inline bool matches_at(std::string_view text, size_t i, std::string_view sought, bool fold) {
  if (text.size() - i < sought.size()) return false;
  if (!fold) return text.compare(i, sought.size(), sought) == 0;
  for (size_t k = 0; k < sought.size(); ++k) {
    if (!ascii_equal_folded(text[i + k], sought[k])) return false;
  }
  return true;
}

inline size_t char_step(std::string_view text, size_t i) {
  return static_cast<unsigned char>(text[i]) >= 0x80 ? 2 : 1;
}

// First occurrence of `sought` (non-empty) beginning at a character start at or after `from`.
inline size_t find(std::string_view text, std::string_view sought, size_t from = 0,
                   bool fold = false) {
  if (sought.empty()) return from < text.size() ? from : std::string_view::npos;
  const char first = sought[0];
  for (size_t i = from; i < text.size(); i += char_step(text, i)) {
    if ((text[i] == first || (fold && ascii_equal_folded(text[i], first))) &&
        matches_at(text, i, sought, fold)) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Last occurrence lying wholly before offset `end` (the whole text when end is npos).
inline size_t find_last(std::string_view text, std::string_view sought,
                        size_t end = std::string_view::npos) {
  if (end > text.size()) end = text.size();
  size_t last = std::string_view::npos;
  if (sought.empty()) return end > 0 ? 0 : last;
  for (size_t i = 0; i < end; i += char_step(text, i)) {
    if (i + sought.size() <= end && matches_at(text, i, sought, false)) last = i;
  }
  return last;
}

// Every occurrence replaced, left to right without overlap.
inline std::string replace_all(std::string_view text, std::string_view sought,
                               std::string_view replacement) {
  if (text.empty() || sought.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t hit = find(text, sought); hit != std::string_view::npos;
       hit = find(text, sought, copied)) {
    out.append(text.substr(copied, hit - copied));
    out.append(replacement);
    copied = hit + sought.size();
  }
  out.append(text.substr(std::min(copied, text.size())));
  return out;
}

// Pieces between separators: each piece before a separator counts, even empty; the piece
// after the last one only when it is not empty. The empty text gives no pieces.
inline std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  if (text.empty()) return pieces;
  if (separator.empty()) return {text};
  size_t begin = 0;
  for (size_t p = find(text, separator); p != std::string_view::npos;
       p = find(text, separator, begin)) {
    pieces.push_back(text.substr(begin, p - begin));
    begin = p + separator.size();
  }
  if (begin < text.size()) pieces.push_back(text.substr(begin));
  return pieces;
}

}  // namespace quill::collector::gbk_scan
