/*
 * Builds GF(2^8) exponent and logarithm tables by repeated doubling, reduced by a primitive
 * polynomial. Field operations are then answered by checked table lookups at positions shifted to
 * count from 1. Multiplication adds logarithms modulo 255 and inversion negates them, while
 * addition is XOR and needs no table. A lookup before init_field, or with an index outside the 256
 * entries, ends the program through the run-time array error.
 */
#include "qr/gf256.h"

#include "qr/checked_index.h"
#include "qr/exception_report.h"

namespace quill::qr {
namespace {

constexpr int kFieldSize = 256;

TypedArrays with_ints(const std::vector<std::int32_t>& ints) {
  TypedArrays record;
  record.int_items = ints;
  return record;
}

}  // namespace

GF256::GF256() : class_label_("GF256") {}

std::string GF256::get_description() const { return description_; }

TypedArrays GF256::get_zero_array() const { return with_ints(zero_array_); }

void GF256::init_field(std::int32_t primitive) {
  // The primitive is written in decimal, so 0x11D gives "GF256:285".
  description_ = "GF256:" + std::to_string(primitive);
  exp_table_.assign(kFieldSize, 0);
  log_table_.assign(kFieldSize, 0);
  // Unmasked on purpose: a primitive with bit 8 set brings x back below 256; any other
  // primitive leaves values past the field that a later lookup rejects.
  std::uint32_t x = 1;
  for (int i = 0; i < kFieldSize; ++i) {
    exp_table_[i] = static_cast<std::int32_t>(x);
    x <<= 1;
    // With 0x11D, doubling 128 gives 256, and 256 XOR 285 = 29, so exp_table[8] is 29.
    if (x >= 256) x ^= static_cast<std::uint32_t>(primitive);
  }
  // Entry 255 of exp_table is 1 again; stopping before it keeps log(1) = 0.
  for (int i = 0; i < kFieldSize - 1; ++i) {
    // Value v is stored at checked position v + 1, i.e. log_table[v]. The entry for 0 is not
    // written by this loop unless exp_table holds a 0.
    element_at(log_table_, std::int64_t{exp_table_[i]} + 1) = i;
  }
  zero_array_.assign(1, 0);
}

std::int32_t GF256::gf_add(std::int32_t a, std::int32_t b) const { return a ^ b; }

std::int32_t GF256::gf_exp(std::int32_t i) const { return exp_entry(i); }

std::int32_t GF256::gf_log(std::int32_t a) const {
  // use_given 0 shows the "无" placeholder, so the box names no class, method or value.
  if (a == 0) report_exception(ExceptionInfo{}, 0);
  return log_entry(a);
}

std::int32_t GF256::gf_inverse(std::int32_t a) const {
  if (a == 0) report_exception(ExceptionInfo{}, 0);
  // log(a) lies in 0 to 254, so 255 - log(a) lies in 1 to 255. For a = 1 this reads entry 255,
  // which is 1.
  return exp_entry(255 - std::int64_t{log_entry(a)});
}

std::int32_t GF256::gf_multiply(std::int32_t a, std::int32_t b) const {
  if (a == 0 || b == 0) return 0;
  if (a == 1) return b;
  if (b == 1) return a;
  // The sum of two logarithms is at most 508, and modulo 255 it lands in the table. With 0x11D, 2
  // × 128 uses logs 1 and 7, giving exp_table[8] = 29.
  return exp_entry((std::int64_t{log_entry(a)} + log_entry(b)) % 255);
}

TypedArrays GF256::get_exp_table() const { return with_ints(exp_table_); }

TypedArrays GF256::get_log_table() const { return with_ints(log_table_); }

// Adding 1 turns the 0-based exponent into the checked position, so i = 255 is the last entry
// accepted.
std::int32_t GF256::exp_entry(std::int64_t i) const { return element_at(exp_table_, i + 1); }

std::int32_t GF256::log_entry(std::int64_t a) const { return element_at(log_table_, a + 1); }

}  // namespace quill::qr
