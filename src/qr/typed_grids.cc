/*
 * Writes one NdArray grid as text, with commas between values and CRLF at row boundaries. The
 * value_text overloads pass strings through unchanged and convert numbers with the collector's
 * text conversion. grid_text takes the row count from the first dimension and the row length from
 * the item count.
 */
#include "qr/typed_grids.h"

#include "collector/text/numbers.h"

namespace quill::qr {
namespace {

// As a non-template, this overload is preferred over the template for std::string items.
std::string value_text(const std::string& value) { return value; }
template <typename Number>
std::string value_text(Number value) {
  return collector::convert_to_text(value);
}

template <typename T>
std::string grid_text(const NdArray<T>& grid, bool line_breaks) {
  const std::vector<T>& items = grid.items();
  const std::size_t rows = grid.dimension_count() >= 2 ? static_cast<std::size_t>(grid.size(0)) : 1;
  // A 2 by 3 grid has 6 items over 2 rows, giving a row length of 3.
  const std::size_t row_length = rows == 0 ? 0 : items.size() / rows;
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // With a row length of 3, items a to f are written as "a,b,c\r\nd,e,f".
    if (i > 0) text += line_breaks && i % row_length == 0 ? "\r\n" : ",";
    text += value_text(items[i]);
  }
  return text;
}

}  // namespace

std::string typed_arrays_to_text(const TypedGrids& grids, std::optional<int> choice,
                                 std::optional<int> one_line) {
  // Only the presence of one_line counts, so even 0 turns off the line breaks.
  const bool line_breaks = !one_line.has_value();
  switch (choice.value_or(kTextGrid)) {
    case kTextGrid:
      return grid_text(grids.text_grid, line_breaks);
    case kIntGrid:
      return grid_text(grids.int_grid, line_breaks);
    case kFloatGrid:
      return grid_text(grids.float_grid, line_breaks);
    case kByteGrid:
      return grid_text(grids.byte_grid, line_breaks);
    default:
      return std::string();
  }
}

}  // namespace quill::qr
