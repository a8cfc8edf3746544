// BitArray: a growable sequence of bits packed eight to a byte, the first bit in the high bit
// of the first byte. Only the operations the QR-code class needs. Value type; not
// synchronised.
#pragma once

#include <cstdint>

#include "qr/typed_arrays.h"

namespace quill::qr {

class BitArray {
 public:
  BitArray() = default;

  // A fresh record whose byte_items holds the packed bits.
  TypedArrays get_bit_bytes() const;
  // Replaces the packed bits; the number of bits stays.
  void set_bit_bytes(const Bytes& bytes);
  std::int32_t get_bit_count() const { return bit_count_; }
  // The number of bytes that hold the bits.
  std::int32_t get_byte_count() const { return (bit_count_ + 7) >> 3; }
  // The bit at a position counted from 1 (0 or 1); outside the bits is the run-time array
  // error.
  std::int32_t get_bit(std::int32_t position) const;
  // Appends 1 for any non-zero value, else 0.
  void append_bit(std::int32_t value);

 private:
  Bytes bytes_;
  std::int32_t bit_count_ = 0;
};

}  // namespace quill::qr
