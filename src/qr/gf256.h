// GF256: arithmetic in GF(2^8) over exponent and logarithm tables built from a primitive
// polynomial with the generator 2. The module holds two instances, one for the QR field
// (0x11D) and one for the Data Matrix field (0x12D).
//
// Both tables are indexed by a field value or an exponent from 0; an index outside 0 to 255
// (or any lookup before init_field) is a run-time array error that ends the program. A
// logarithm or inverse of 0 is reported through the module's exception box.
// Value type; not synchronised (built and used on the window thread at start-up).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qr/typed_arrays.h"

namespace quill::qr {

class GF256 {
 public:
  // An empty field: no table elements, empty description, class_label "GF256".
  GF256();

  std::string get_description() const;
  // int_items: a copy of zero_array (empty before init_field, then the single element 0).
  TypedArrays get_zero_array() const;
  // Builds the description, both tables and zero_array from the primitive polynomial.
  // May run again: it replaces everything.
  void init_field(std::int32_t primitive);
  std::int32_t gf_add(std::int32_t a, std::int32_t b) const;
  std::int32_t gf_exp(std::int32_t i) const;
  std::int32_t gf_log(std::int32_t a) const;
  std::int32_t gf_inverse(std::int32_t a) const;
  // 0 and 1 are handled before any table lookup, so 1 times any int is that int.
  std::int32_t gf_multiply(std::int32_t a, std::int32_t b) const;
  TypedArrays get_exp_table() const;
  TypedArrays get_log_table() const;

  const std::string& class_label() const { return class_label_; }

 private:
  std::int32_t exp_entry(std::int64_t i) const;
  std::int32_t log_entry(std::int64_t a) const;

  std::string class_label_;
  std::vector<std::int32_t> exp_table_;
  std::vector<std::int32_t> log_table_;
  std::string description_;
  std::vector<std::int32_t> zero_array_;
};

}  // namespace quill::qr
