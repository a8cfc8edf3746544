// NdArray: an array of any number of dimensions, as the module's byte matrix and its
// TypedGrids record use them. Elements are addressed with 0-based indices, one per
// dimension; the checks are those of the program's arrays, counted from 1:
//   - a number of indices other than the array's dimensions (and other than 1, which
//     addresses the elements in storage order) is the run-time error 3;
//   - an index below the first element is the run-time error 4, past the last one error 1.
// Value type; not synchronised.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/fatal.h"
#include "qr/checked_index.h"

namespace quill::qr {

template <typename T>
class NdArray {
 public:
  // No dimensions, no elements.
  NdArray() = default;
  // Sizes per dimension (first the rows for two dimensions), every element `fill`. A size
  // below 0 is treated as 0.
  explicit NdArray(std::vector<int> sizes, const T& fill = T()) : sizes_(std::move(sizes)) {
    std::size_t count = sizes_.empty() ? 0 : 1;
    for (int& size : sizes_) {
      if (size < 0) size = 0;
      count *= static_cast<std::size_t>(size);
    }
    items_.assign(count, fill);
  }

  int dimension_count() const { return static_cast<int>(sizes_.size()); }
  // Size of dimension d (0-based); 0 when the array has no such dimension.
  int size(int d) const { return d >= 0 && d < dimension_count() ? sizes_[d] : 0; }
  std::size_t element_count() const { return items_.size(); }

  T& at(std::initializer_list<std::int64_t> indices) { return items_[offset(indices)]; }
  const T& at(std::initializer_list<std::int64_t> indices) const { return items_[offset(indices)]; }

  const std::vector<T>& items() const { return items_; }

  friend bool operator==(const NdArray&, const NdArray&) = default;

 private:
  std::size_t offset(std::initializer_list<std::int64_t> indices) const {
    if (indices.size() == 1) {
      const std::int64_t index = *indices.begin();
      check_position(index + 1, static_cast<std::int64_t>(items_.size()));
      return static_cast<std::size_t>(index);
    }
    if (indices.size() != sizes_.size()) {
      platform::fatal_runtime_error(
          platform::kErrorDimensionMismatch,
          platform::runtime_error_message(platform::kErrorDimensionMismatch));
    }
    std::size_t offset = 0;
    std::size_t d = 0;
    for (std::int64_t index : indices) {
      check_position(index + 1, sizes_[d]);
      offset = offset * static_cast<std::size_t>(sizes_[d]) + static_cast<std::size_t>(index);
      ++d;
    }
    return offset;
  }

  std::vector<int> sizes_;
  std::vector<T> items_;
};

}  // namespace quill::qr
