/*
 * Keeps a byte grid stored rows first, so every cell access passes y before x to the NdArray.
 * create_cells sizes the grid and records width and height, and fill_cells uses those two fields
 * as its bounds. get_cell, set_cell and set_byte_matrix are bounded only by the grid's own checks.
 * Errors end the program, either through the exception box or the run-time error path.
 */
#include "qr/byte_matrix.h"

#include "platform/fatal.h"
#include "platform/gbk.h"
#include "qr/exception_report.h"

namespace quill::qr {

ByteMatrix::ByteMatrix()
    : class_label_(platform::gbk("字节矩阵类")), cells_({1, 1}, std::uint8_t{0}) {}

TypedGrids ByteMatrix::get_array() const {
  TypedGrids grids;
  grids.byte_grid = cells_;
  return grids;
}

void ByteMatrix::set_byte_matrix(const NdArray<std::uint8_t>& source) {
  static const std::string kMethod = platform::gbk("置字节矩阵");
  static const std::string kNotMatrix = platform::gbk("不是矩阵");
  const int rows = source.size(0);
  const int columns = source.size(1);
  // A one-dimensional source reports size 0 for dimension 1, so it is reported here along with an
  // empty one; report_exception does not return.
  if (rows < 1 || columns < 1) {
    report_exception(make_exception_info(class_label_, kMethod, kNotMatrix), 1);
  }
  // Only the source's extent is written; cells beyond it keep their values.
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) cells_.at({r, c}) = source.at({r, c});
  }
}

void ByteMatrix::create_cells(std::int32_t width, std::int32_t height) {
  if (height < 1 || width < 1) {
    platform::fatal_runtime_error(platform::kErrorBadRedimension,
                                  platform::runtime_error_message(platform::kErrorBadRedimension));
  }
  // Rows first: create_cells(3, 2) gives 2 rows of 3 cells.
  cells_ = NdArray<std::uint8_t>({height, width}, std::uint8_t{0});
  height_ = height;
  width_ = width;
}

std::uint8_t ByteMatrix::get_cell(std::int32_t x, std::int32_t y) const {
  return cells_.at({y, x});
}

void ByteMatrix::set_cell(std::int32_t x, std::int32_t y, std::int32_t value) {
  // A value of 0x1FF stores 0xFF, and -1 stores 255.
  cells_.at({y, x}) = static_cast<std::uint8_t>(value & 0xFF);
}

void ByteMatrix::fill_cells(std::optional<std::uint8_t> value) {
  for (std::int32_t y = 0; y < height_; ++y) {
    // After construction width_ and height_ are 0, so nothing is filled even though the grid has
    // one cell.
    for (std::int32_t x = 0; x < width_; ++x) cells_.at({y, x}) = value.value_or(0);
  }
}

std::string ByteMatrix::matrix_to_text() const {
  TypedGrids grids;
  grids.byte_grid = cells_;
  return typed_arrays_to_text(grids, kByteGrid);
}

}  // namespace quill::qr
