// Byte-array operations: byte by byte, no character stepping. Byte arrays are `Bytes`
// (std::string) and may hold zero bytes; positions are 1-based, -1 is "not found".
//
// Pure functions, safe from any thread. No operation reads or writes outside its arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "collector/text/text_ops.h"

namespace quill::collector {

// The length.
int count_bytes(std::string_view bytes);

// Position of the first occurrence of `sought` beginning at or after `start` (1 or less:
// from the first byte; beyond the last byte: -1); an empty `sought` gives -1.
int locate_bytes(std::string_view bytes, std::string_view sought, int start = 1);

// The rules of split_text_on, byte by byte; the separator defaults to one zero byte.
std::vector<Bytes> split_bytes_on(std::string_view bytes,
                                  std::string_view separator = std::string_view("\0", 1),
                                  std::optional<int> limit = std::nullopt);

// `count` bytes from `start`, cut at the end; a start of 1 or less starts at the first byte;
// a start beyond the end or a count of 0 or below gives the empty array.
Bytes slice_bytes(std::string_view bytes, int start, int count);
// The first / last `count` bytes, the count clamped to 0 .. length.
Bytes take_bytes_left(std::string_view bytes, int count);
Bytes take_bytes_right(std::string_view bytes, int count);

// `count` zero bytes; 0 or below gives the empty array.
Bytes make_zero_bytes(int count);

// A text gives its bytes; numbers their bytes in memory order (little-endian here).
Bytes convert_to_bytes(std::string_view text);
Bytes convert_to_bytes(int32_t value);
Bytes convert_to_bytes(int16_t value);
Bytes convert_to_bytes(uint8_t value);
Bytes convert_to_bytes(int64_t value);
Bytes convert_to_bytes(float value);
Bytes convert_to_bytes(double value);

// The value types read_value_from_bytes can give.
enum StoredType : int {
  kStoredByte = 1,      // uint8_t
  kStoredShort = 2,     // int16_t
  kStoredInt = 3,       // int32_t
  kStoredInt64 = 4,     // int64_t
  kStoredFloat = 5,     // float
  kStoredDouble = 6,    // double
  kStoredBool = 7,      // bool, stored as a 4-byte int32 (non-zero is true)
  kStoredDateTime = 8,  // double (days since 1899-12-30)
  kStoredAddress = 9,   // int32_t
  kStoredText = 10,     // std::string
};
using StoredValue =
    std::variant<uint8_t, int16_t, int32_t, int64_t, float, double, bool, std::string>;

// Reads a value of `type` stored at `*position` (1-based; the first byte when `position` is
// null). Numbers are little-endian, bytes missing at the end count as zero; a text runs to
// the first zero byte or the end. When `position` is given it is moved past the value (and
// past a text's terminating zero), or set to -1 when that lies at or beyond the end. A
// position below 1 or beyond the end reads nothing (zero, "") and sets -1, so that a loop
// reading until -1 always ends. A type outside 1 .. 10 is a fatal run-time error.
StoredValue read_value_from_bytes(std::string_view bytes, int type, int* position = nullptr);

}  // namespace quill::collector
