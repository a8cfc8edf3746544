/*
 * Stores bits packed eight per byte, the first bit in the high bit. Each append grows the byte
 * vector only when needed. Reads take checked positions counted from 1. The raw bytes can be taken
 * out and put back for byte-wise work such as XOR.
 */
#include "qr/bit_array.h"

#include "qr/checked_index.h"

namespace quill::qr {

TypedArrays BitArray::get_bit_bytes() const {
  TypedArrays record;
  record.byte_items = bytes_;
  return record;
}

void BitArray::set_bit_bytes(const Bytes& bytes) { bytes_ = bytes; }

std::int32_t BitArray::get_bit(std::int32_t position) const {
  check_position(position, bit_count_);
  const std::int32_t index = position - 1;
  // Position 10 gives index 9, so it reads byte 2 (counted from 1) and shifts by 7 - 1 = 6, which
  // is the second-highest bit.
  const auto byte = static_cast<unsigned char>(element_at(bytes_, (index >> 3) + 1));
  return (byte >> (7 - (index & 7))) & 1;
}

void BitArray::append_bit(std::int32_t value) {
  const std::size_t byte = static_cast<std::size_t>(bit_count_ >> 3);
  // Grows only when the byte for the next bit does not exist yet. A byte already present, for
  // instance from set_bit_bytes, is reused.
  if (bytes_.size() <= byte) bytes_.resize(byte + 1, '\0');
  const unsigned mask = 0x80u >> (bit_count_ & 7);
  auto packed = static_cast<unsigned char>(bytes_[byte]);
  // A zero must clear the bit, since a reused byte may already hold a 1 there.
  packed = static_cast<unsigned char>(value != 0 ? packed | mask : packed & ~mask);
  bytes_[byte] = static_cast<char>(packed);
  ++bit_count_;
}

}  // namespace quill::qr
