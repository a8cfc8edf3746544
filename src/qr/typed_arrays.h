// TypedArrays: the record of four one-dimensional arrays in which the module's routines hand
// out a list. A fresh record holds one default element in each array; a routine that hands
// out a list replaces one of the four. Plain value type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collector/text/text_ops.h"

namespace quill::qr {

using collector::Bytes;

struct TypedArrays {
  std::vector<std::string> text_items{std::string()};
  std::vector<std::int32_t> int_items{0};
  std::vector<float> float_items{0.0f};
  Bytes byte_items = Bytes(1, '\0');
};

}  // namespace quill::qr
