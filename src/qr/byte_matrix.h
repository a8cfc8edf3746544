// ByteMatrix (字节矩阵类): a rectangular grid of bytes addressed by column x and row y from 0,
// the module matrix of a QR symbol. Cell access is bounded by the grid itself, not by the
// width and height fields: outside it is a run-time array error that ends the program.
// Value type; not synchronised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qr/nd_array.h"
#include "qr/typed_grids.h"

namespace quill::qr {

class ByteMatrix {  // 字节矩阵类
 public:
  // As the program builds it: one row and one column holding 0, width and height 0,
  // class_label "字节矩阵类".
  ByteMatrix();

  std::int32_t get_height() const { return height_; }
  std::int32_t get_width() const { return width_; }
  // A fresh record whose byte_grid is a copy of the cells.
  TypedGrids get_array() const;
  // 置字节矩阵: copies a two-dimensional source into the cells at the same rows and columns,
  // without resizing. A source with fewer than two dimensions or an empty one is reported
  // ("不是矩阵"); one larger than the cells ends in the run-time array error at the first
  // element past the edge.
  void set_byte_matrix(const NdArray<std::uint8_t>& source);
  // New zero cells of `height` rows and `width` columns; a size below 1 is the run-time
  // error 10.
  void create_cells(std::int32_t width, std::int32_t height);
  std::uint8_t get_cell(std::int32_t x, std::int32_t y) const;
  // Stores the low eight bits of the value.
  void set_cell(std::int32_t x, std::int32_t y, std::int32_t value);
  // Every cell of the `height` rows and `width` columns, to the value or 0.
  void fill_cells(std::optional<std::uint8_t> value = std::nullopt);
  // The rows as comma-separated decimal bytes, separated by "\r\n".
  std::string matrix_to_text() const;

  const std::string& class_label() const { return class_label_; }

  friend bool operator==(const ByteMatrix&, const ByteMatrix&) = default;

 private:
  std::string class_label_;
  NdArray<std::uint8_t> cells_;  // rows, then columns
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
};

}  // namespace quill::qr
