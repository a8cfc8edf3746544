/*
 * Implements the 1-based byte-array operations over std::string_view, turning 1-based starts into
 * 0-based offsets on the way in and misses into -1 on the way out. read_value_from_bytes reads
 * numbers through read_padded, which zero-fills bytes past the end, and moves the caller's
 * position by the width stored_size gives, or by a text's length plus its terminator.
 */
#include "collector/text/byte_ops.h"

#include <algorithm>
#include <cstring>

#include "platform/fatal.h"
#include "platform/gbk.h"

namespace quill::collector {
namespace {

template <class T>
Bytes bytes_of(T value) {
  // Copies the value's object bytes in memory order; sizeof(T) also fixes the length, so an
  // int16_t gives 2 bytes.
  Bytes out(sizeof(T), '\0');
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

// Reads a T at byte offset `at`; bytes missing at the end count as zero.
template <class T>
T read_padded(std::string_view bytes, size_t at) {
  unsigned char raw[sizeof(T)] = {};
  if (at < bytes.size()) {
    // Copies only the bytes present: an int32_t read two bytes before the end takes its two low
    // bytes from the data and leaves the high two zero.
    std::memcpy(raw, bytes.data() + at, std::min(sizeof(T), bytes.size() - at));
  }
  T value;
  std::memcpy(&value, raw, sizeof(T));
  return value;
}

size_t stored_size(int type) {
  switch (type) {
    case kStoredByte:
      return 1;
    case kStoredShort:
      return 2;
    case kStoredInt:
    case kStoredBool:
    case kStoredAddress:
    case kStoredFloat:
      return 4;
    default:
      // Covers kStoredInt64, kStoredDouble and kStoredDateTime; kStoredText is never passed here.
      return 8;
  }
}

}  // namespace

int count_bytes(std::string_view bytes) { return static_cast<int>(bytes.size()); }

int locate_bytes(std::string_view bytes, std::string_view sought, int start) {
  // A start of 4 gives offset 3; searching "abcabc" for "c" from there finds offset 5 and returns
  // 6.
  size_t origin = start <= 1 ? 0 : static_cast<size_t>(start) - 1;
  if (sought.empty() || origin >= bytes.size()) return -1;
  size_t found = bytes.find(sought, origin);
  return found == std::string_view::npos ? -1 : static_cast<int>(found) + 1;
}

std::vector<Bytes> split_bytes_on(std::string_view bytes, std::string_view separator,
                                  std::optional<int> limit) {
  std::vector<Bytes> pieces;
  size_t max_pieces = limit ? static_cast<size_t>(std::max(*limit, 0)) : std::string_view::npos;
  if (bytes.empty() || max_pieces == 0) return pieces;
  if (separator.empty()) {
    pieces.emplace_back(bytes);
    return pieces;
  }
  size_t piece_start = 0;
  // Each separator found closes one piece, so adjacent separators give empty pieces; once the
  // limit is reached the rest is dropped, so "a,b,c" with limit 2 gives "a" and "b".
  while (pieces.size() < max_pieces) {
    size_t c = bytes.find(separator, piece_start);
    if (c == std::string_view::npos) break;
    pieces.emplace_back(bytes.substr(piece_start, c - piece_start));
    piece_start = c + separator.size();
  }
  // The tail after the last separator is added only when non-empty: "a,,b," on "," gives "a", ""
  // and "b".
  if (pieces.size() < max_pieces && piece_start < bytes.size()) {
    pieces.emplace_back(bytes.substr(piece_start));
  }
  return pieces;
}

Bytes slice_bytes(std::string_view bytes, int start, int count) {
  size_t origin = start <= 1 ? 0 : static_cast<size_t>(start) - 1;
  if (origin >= bytes.size() || count <= 0) return {};
  // substr cuts the count at the end: "abcdef" from 5 for 10 gives "ef".
  return Bytes(bytes.substr(origin, static_cast<size_t>(count)));
}

Bytes take_bytes_left(std::string_view bytes, int count) {
  size_t c = std::clamp<int64_t>(count, 0, static_cast<int64_t>(bytes.size()));
  return Bytes(bytes.substr(0, c));
}

Bytes take_bytes_right(std::string_view bytes, int count) {
  size_t c = std::clamp<int64_t>(count, 0, static_cast<int64_t>(bytes.size()));
  // The clamp keeps size minus count from wrapping below zero.
  return Bytes(bytes.substr(bytes.size() - c));
}

Bytes make_zero_bytes(int count) {
  return count <= 0 ? Bytes() : Bytes(static_cast<size_t>(count), '\0');
}

Bytes convert_to_bytes(std::string_view text) { return Bytes(text); }
Bytes convert_to_bytes(int32_t value) { return bytes_of(value); }
Bytes convert_to_bytes(int16_t value) { return bytes_of(value); }
Bytes convert_to_bytes(uint8_t value) { return bytes_of(value); }
Bytes convert_to_bytes(int64_t value) { return bytes_of(value); }
Bytes convert_to_bytes(float value) { return bytes_of(value); }
Bytes convert_to_bytes(double value) { return bytes_of(value); }

StoredValue read_value_from_bytes(std::string_view bytes, int type, int* position) {
  if (type < kStoredByte || type > kStoredText) {
    // Never destroyed: threads and exit routines may use it during static teardown.
    static const std::string& kBadType =
        *new std::string(platform::gbk("“欲取出数据的类型”参数值无效"));
    platform::fatal_runtime_error(0, kBadType);
  }
  int64_t pos = position ? *position : 1;
  // Nothing to read there: zero or "", and the position says "at the end".
  std::string_view view = bytes;
  size_t at = 0;
  // An out-of-range position leaves `at` at 0 over an empty view, so every case below reads zero
  // or the empty text.
  if (pos < 1 || static_cast<uint64_t>(pos) > bytes.size()) {
    view = {};
  } else {
    at = static_cast<size_t>(pos) - 1;
  }
  StoredValue value;
  size_t used = 0;
  switch (type) {
    case kStoredByte:
      value = read_padded<uint8_t>(view, at);
      break;
    case kStoredShort:
      value = read_padded<int16_t>(view, at);
      break;
    case kStoredInt:
    case kStoredAddress:
      value = read_padded<int32_t>(view, at);
      break;
    case kStoredInt64:
      value = read_padded<int64_t>(view, at);
      break;
    case kStoredFloat:
      value = read_padded<float>(view, at);
      break;
    case kStoredDouble:
    case kStoredDateTime:
      value = read_padded<double>(view, at);
      break;
    case kStoredBool:
      value = read_padded<int32_t>(view, at) != 0;
      break;
    case kStoredText: {
      std::string_view rest = at < view.size() ? view.substr(at) : std::string_view();
      size_t zero = rest.find('\0');
      std::string_view text = rest.substr(0, zero);
      value = std::string(text);
      // The terminating zero is consumed too: a, b, zero, c, d read from position 1 gives "ab",
      // used 3, and the position becomes 4.
      used = text.size() + (zero == std::string_view::npos ? 0 : 1);
      break;
    }
  }
  if (type != kStoredText) used = stored_size(type);
  if (position) {
    uint64_t next = static_cast<uint64_t>(at) + used;
    *position = (view.empty() || next >= view.size()) ? -1 : static_cast<int>(next) + 1;
  }
  return value;
}

}  // namespace quill::collector
