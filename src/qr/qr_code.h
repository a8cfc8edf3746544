// QrCode (二维码类): the description of one QR symbol (encoding mode, error-correction level,
// seven integer values, module matrix) and the methods that build and query the module's
// global tables (qr/qr_module.h). The program holds one object, qr_code_object, used only to
// build the tables at start-up.
//
// Misuse (a version number, side length or level index out of range, a matrix cell other
// than 0 and 1) is reported through the module's exception box and ends the program.
// Value type; not synchronised: start-up and exit run on the window thread.
#pragma once

#include <cstdint>
#include <string>

#include "qr/bit_array.h"
#include "qr/byte_matrix.h"
#include "qr/ec_level.h"
#include "qr/qr_mode.h"
#include "qr/qr_version.h"

namespace quill::qr {

class QrCode {  // 二维码类
 public:
  // As the program builds it: empty mode and level, the seven values 0, a one-cell matrix,
  // class_label "二维码类".
  QrCode();

  // Fills every global table: reset_int_values, init_modes, init_versions, init_ec_levels,
  // init_galois_fields, in this order.
  void init_tables();
  // qr_field with 0x11D, then data_matrix_field with 0x12D.
  void init_galois_fields();
  void init_modes();
  QrMode get_mode() const { return qr_mode_; }
  void set_mode(const QrMode& mode) { qr_mode_ = mode; }
  // A copy of the mode_table entry with these bits (1, 2, 4); any other value gives an empty
  // mode.
  QrMode mode_for_bits(std::int32_t mode_bits) const;
  void build_mode_table();
  void init_versions();
  // 取版本_通过版本号: a copy of version n from version_list; n outside 1 to 40, or any n
  // while the list is empty, is reported.
  QrVersion version_by_number(std::int32_t version_number) const;
  // 取版本_通过维长度: the version whose side is `dimension`; a side that is not 1 more than a
  // multiple of 4 is reported, one of that form outside 21 to 177 is reported as the version
  // number it gives.
  QrVersion version_by_dimension(std::int32_t dimension) const;
  void build_version_table();
  void init_ec_levels();
  // 取容错级别_按索引: a copy of position index (1 to 4) of levels_by_ordinal; any other index
  // is reported.
  ErrorCorrectionLevel ec_level_by_index(std::int32_t index) const;
  ErrorCorrectionLevel get_ec_level() const { return qr_ec_level_; }
  void set_ec_level(const ErrorCorrectionLevel& level) { qr_ec_level_ = level; }
  void build_ec_level_table();
  void empty_method() const {}
  // Appends every bit of the source to the destination, in order.
  void append_bit_array(BitArray& destination, const BitArray& source) const;
  // XORs the other's packed bytes into the target's when both hold the same number of bits;
  // otherwise nothing happens.
  void xor_bit_arrays(BitArray& target, const BitArray& other) const;
  std::int32_t get_int_value_1() const { return int_value_1_; }
  void set_int_value_1(std::int32_t value) { int_value_1_ = value; }
  std::int32_t get_int_value_2() const { return int_value_2_; }
  void set_int_value_2(std::int32_t value) { int_value_2_ = value; }
  std::int32_t get_int_value_3() const { return int_value_3_; }
  void set_int_value_3(std::int32_t value) { int_value_3_ = value; }
  ByteMatrix get_matrix() const { return matrix_; }
  void set_matrix(const ByteMatrix& matrix) { matrix_ = matrix; }
  std::int32_t get_int_value_4() const { return int_value_4_; }
  void set_int_value_4(std::int32_t value) { int_value_4_ = value; }
  std::int32_t get_int_value_5() const { return int_value_5_; }
  void set_int_value_5(std::int32_t value) { int_value_5_ = value; }
  std::int32_t get_int_value_6() const { return int_value_6_; }
  void set_int_value_6(std::int32_t value) { int_value_6_ = value; }
  std::int32_t get_int_value_7() const { return int_value_7_; }
  void set_int_value_7(std::int32_t value) { int_value_7_ = value; }
  // True when none of the seven values is -1 (so also right after construction, with 0s).
  bool is_valid() const;
  // 矩阵取值: the matrix cell at column x, row y, which must be 0 or 1; any other value is
  // reported. Outside the matrix is the run-time array error.
  std::int32_t matrix_value(std::int32_t x, std::int32_t y) const;
  bool is_in_range_0_to_7(std::int32_t value) const { return value >= 0 && value < 8; }
  void reset_int_values();

  const std::string& class_label() const { return class_label_; }

 private:
  QrMode qr_mode_;
  ErrorCorrectionLevel qr_ec_level_;
  std::int32_t int_value_1_ = 0;
  std::int32_t int_value_2_ = 0;
  std::int32_t int_value_3_ = 0;
  std::int32_t int_value_4_ = 0;
  std::int32_t int_value_5_ = 0;
  std::int32_t int_value_6_ = 0;
  std::int32_t int_value_7_ = 0;
  ByteMatrix matrix_;
  std::string class_label_;
};

}  // namespace quill::qr
