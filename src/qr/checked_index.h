// Checked element access for the module's arrays, whose interfaces count positions from 1.
//
// A position below 1 is the run-time error 4, a position past the last element the run-time
// error 1: both show the run-time error box and end the program. Any thread.
#pragma once

#include <cstdint>

#include "platform/fatal.h"

namespace quill::qr {

// Ends the program unless 1 <= position <= count.
inline void check_position(std::int64_t position, std::int64_t count) {
  using platform::fatal_runtime_error;
  using platform::runtime_error_message;
  if (position < 1) {
    fatal_runtime_error(platform::kErrorIndexBelowOne,
                        runtime_error_message(platform::kErrorIndexBelowOne));
  }
  if (position > count) {
    fatal_runtime_error(platform::kErrorIndexAboveCount,
                        runtime_error_message(platform::kErrorIndexAboveCount));
  }
}

// The element at a 1-based position of a vector-like container.
template <typename Container>
auto& element_at(Container& items, std::int64_t position) {
  check_position(position, static_cast<std::int64_t>(items.size()));
  return items[static_cast<std::size_t>(position - 1)];
}

}  // namespace quill::qr
