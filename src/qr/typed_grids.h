// TypedGrids: the two-dimensional sibling of TypedArrays, in which the byte matrix hands out
// its cells; typed_arrays_to_text writes one of its grids as text. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qr/nd_array.h"

namespace quill::qr {

struct TypedGrids {
  // Fresh: each grid one row and one column holding the default element.
  NdArray<std::string> text_grid{{1, 1}};
  NdArray<std::int32_t> int_grid{{1, 1}};
  NdArray<float> float_grid{{1, 1}};
  NdArray<std::uint8_t> byte_grid{{1, 1}};
};

enum GridChoice : int { kTextGrid = 0, kIntGrid = 1, kFloatGrid = 2, kByteGrid = 3 };

// The chosen grid (text when not given) as text: the values of each row in decimal (texts as
// they stand) separated by ",", rows separated by "\r\n". When one_line is given, whatever
// its value, all values form one list without line breaks. A grid of fewer than two
// dimensions is one row. Another choice gives the empty text.
std::string typed_arrays_to_text(const TypedGrids& grids, std::optional<int> choice = std::nullopt,
                                 std::optional<int> one_line = std::nullopt);

}  // namespace quill::qr
