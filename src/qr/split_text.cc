#include "qr/split_text.h"

#include <cctype>
#include <cstdint>
#include <vector>

namespace quill::qr {
namespace {

// Pieces before each separator always count; the piece after the last one only when it is
// not empty. Steps over double-byte characters, so a separator never matches inside one.
std::vector<std::string> split_pieces(const std::string& text, const std::string& separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  if (separator.empty()) return {text};
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos + separator.size() <= text.size()) {
    if (text.compare(pos, separator.size(), separator) == 0) {
      pieces.push_back(text.substr(start, pos - start));
      pos += separator.size();
      start = pos;
    } else {
      pos += static_cast<unsigned char>(text[pos]) >= 0x80 ? 2 : 1;
    }
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

// Full-width digits and signs (GBK A3 A1..A3 FE) become their ASCII forms first; then a
// decimal integer is read: white space skipped, optional sign, digits up to the first other
// character. No digits give 0; values past the int32 range are clamped.
std::int32_t text_to_int(const std::string& text) {
  std::string half;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0x80 && i + 1 < text.size()) {
      const auto trail = static_cast<unsigned char>(text[i + 1]);
      if (lead == 0xA3 && trail >= 0xA1 && trail <= 0xFE) {
        half.push_back(static_cast<char>(trail & 0x7F));
      } else if (lead == 0xA1 && trail == 0xA1) {
        half.push_back(' ');
      } else {
        half.push_back(static_cast<char>(lead));
        half.push_back(static_cast<char>(trail));
      }
      ++i;
    } else {
      half.push_back(static_cast<char>(lead));
    }
  }
  std::size_t i = 0;
  while (i < half.size() && std::isspace(static_cast<unsigned char>(half[i]))) ++i;
  bool negative = false;
  if (i < half.size() && (half[i] == '+' || half[i] == '-')) negative = half[i++] == '-';
  std::int64_t value = 0;
  for (; i < half.size() && half[i] >= '0' && half[i] <= '9'; ++i) {
    value = value * 10 + (half[i] - '0');
    if (value > INT32_MAX + std::int64_t{1}) value = INT32_MAX + std::int64_t{1};
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<std::int32_t>(value);
}

}  // namespace

TypedArrays split_text_to_ints(const std::string& text, const std::optional<std::string>& separator,
                               std::optional<int> max_pieces) {
  std::vector<std::string> pieces = split_pieces(text, separator.value_or(","));
  if (max_pieces) {
    const std::size_t keep = *max_pieces > 0 ? static_cast<std::size_t>(*max_pieces) : 0;
    if (pieces.size() > keep) pieces.resize(keep);
  }
  TypedArrays record;
  record.int_items.clear();
  for (const std::string& piece : pieces) record.int_items.push_back(text_to_int(piece));
  return record;
}

}  // namespace quill::qr
