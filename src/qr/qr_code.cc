/*
 * Holds the per-object state of the QR-code class and its small helpers: mode lookup in the global
 * mode table, bit-array concatenation and XOR, a check that none of seven values is -1, and
 * checked reads of the module matrix. Only mode lookup touches a global table, and it falls back
 * to an empty mode until init_tables has built that table. Every other method works on its
 * arguments or the object itself.
 */
#include "qr/qr_code.h"

#include "platform/gbk.h"
#include "qr/checked_index.h"
#include "qr/exception_report.h"
#include "qr/qr_module.h"

namespace quill::qr {

QrCode::QrCode() : class_label_(platform::gbk("二维码类")) {}

QrMode QrCode::mode_for_bits(std::int32_t mode_bits) const {
  // Before build_mode_table has run, mode_table is empty and every bit value gives an empty mode.
  if (mode_table) {
    switch (mode_bits) {
      case 1:
        return mode_table->numeric_mode;
      case 2:
        return mode_table->alphanumeric_mode;
      case 4:
        return mode_table->byte_mode;
      default:
        break;
    }
  }
  return QrMode();
}

void QrCode::append_bit_array(BitArray& destination, const BitArray& source) const {
  const std::int32_t count = source.get_bit_count();
  // Positions run from 1 to count. Appending bit by bit lets the destination start at any bit
  // offset, not just a byte boundary.
  for (std::int32_t i = 1; i <= count; ++i) destination.append_bit(source.get_bit(i));
}

void QrCode::xor_bit_arrays(BitArray& target, const BitArray& other) const {
  // Different lengths leave the target untouched, with no report.
  if (target.get_bit_count() != other.get_bit_count()) return;
  const std::int32_t byte_count = (target.get_bit_count() + 7) >> 3;
  Bytes target_bytes = target.get_bit_bytes().byte_items;
  const Bytes other_bytes = other.get_bit_bytes().byte_items;
  for (std::int32_t i = 1; i <= byte_count; ++i) {
    // Whole bytes are XORed, so the bits past bit_count in the last byte are combined too.
    element_at(target_bytes, i) ^= element_at(other_bytes, i);
  }
  // set_bit_bytes keeps the target's bit count, so its length is unchanged.
  target.set_bit_bytes(target_bytes);
}

bool QrCode::is_valid() const {
  for (std::int32_t value : {int_value_1_, int_value_2_, int_value_3_, int_value_4_, int_value_5_,
                             int_value_6_, int_value_7_}) {
    if (value == -1) return false;
  }
  return true;
}

std::int32_t QrCode::matrix_value(std::int32_t x, std::int32_t y) const {
  static const std::string kMethod = platform::gbk("矩阵取值");
  static const std::string kBadValue = platform::gbk("值异常，当前值为：");
  const std::int32_t value = matrix_.get_cell(x, y);
  // Any other value is reported with the value appended, and report_exception does not return.
  if (value == 0 || value == 1) return value;
  report_exception(make_exception_info(class_label_, kMethod, kBadValue + std::to_string(value)),
                   1);
}

void QrCode::reset_int_values() {
  // -1 marks a value as unset: is_valid returns false until all seven are set again.
  int_value_1_ = int_value_2_ = int_value_3_ = int_value_4_ = int_value_5_ = int_value_6_ =
      int_value_7_ = -1;
}

}  // namespace quill::qr
