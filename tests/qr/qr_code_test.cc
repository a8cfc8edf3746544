/*
 * Tests a QrCode built directly, without module start-up. The cases cover its state at
 * construction, the is_valid rule over its seven integer values, reads from its byte matrix, and
 * its bit-array append and XOR helpers. The helpers bits and pattern_of convert between a string
 * of '0' and '1' and a BitArray, with bit positions counted from 1. Fatal paths run inside
 * FatalCapture and are checked either against the module's report box or as a runtime-error code.
 */
#include "qr/qr_code.h"

#include <gtest/gtest.h>

#include "fatal_capture.h"

namespace quill::qr {
namespace {

using platform::gbk;
using testing::FatalCapture;

BitArray bits(const std::string& pattern) {
  BitArray a;
  for (char c : pattern) a.append_bit(c == '1');
  return a;
}

std::string pattern_of(const BitArray& a) {
  std::string out;
  for (int i = 1; i <= a.get_bit_count(); ++i) out += a.get_bit(i) ? '1' : '0';
  return out;
}

TEST(QrCodeTest, AsTheProgramBuildsIt) {
  const QrCode qr;
  EXPECT_EQ(qr.class_label(), gbk("二维码类"));
  EXPECT_EQ(qr.get_mode().get_mode_bits(), 0);
  EXPECT_EQ(qr.get_ec_level().get_level_ordinal(), 0);
  EXPECT_EQ(qr.get_matrix(), ByteMatrix());
  EXPECT_EQ(qr.get_int_value_4(), 0);
}

TEST(QrCodeTest, IsValidFollowsTheSevenValues) {
  QrCode qr;
  // reset_int_values moves the values to something is_valid rejects; the loop below then sets them
  // one by one.
  EXPECT_TRUE(qr.is_valid());  // all seven are 0 right after construction
  qr.reset_int_values();
  EXPECT_FALSE(qr.is_valid());
  using Setter = void (QrCode::*)(std::int32_t);
  using Getter = std::int32_t (QrCode::*)() const;
  const std::pair<Setter, Getter> values[] = {{&QrCode::set_int_value_1, &QrCode::get_int_value_1},
                                              {&QrCode::set_int_value_2, &QrCode::get_int_value_2},
                                              {&QrCode::set_int_value_3, &QrCode::get_int_value_3},
                                              {&QrCode::set_int_value_4, &QrCode::get_int_value_4},
                                              {&QrCode::set_int_value_5, &QrCode::get_int_value_5},
                                              {&QrCode::set_int_value_6, &QrCode::get_int_value_6},
                                              {&QrCode::set_int_value_7, &QrCode::get_int_value_7}};
  // The values 10 to 16 are set in order; is_valid stays false until the seventh is set, and each
  // getter must read back its own value.
  int next = 10;
  for (const auto& [set, get] : values) {
    EXPECT_FALSE(qr.is_valid());
    (qr.*set)(next);
    EXPECT_EQ((qr.*get)(), next++);
  }
  EXPECT_TRUE(qr.is_valid());
  // With all seven valid, setting any single one to −1 must break validity; putting it back to 0
  // keeps the next round's start valid.
  for (const auto& [set, get] : values) {
    (qr.*set)(-1);
    EXPECT_FALSE(qr.is_valid());
    (qr.*set)(0);
  }
}

TEST(QrCodeTest, IsInRange0To7) {
  const QrCode qr;
  for (auto [value, in] : {std::pair{0, true}, {7, true}, {-1, false}, {8, false}}) {
    EXPECT_EQ(qr.is_in_range_0_to_7(value), in) << value;
  }
}

TEST(QrCodeTest, MatrixValue) {
  FatalCapture capture;
  QrCode qr;
  ByteMatrix m;
  m.create_cells(2, 2);
  m.set_cell(1, 0, 1);
  m.set_cell(0, 1, 2);
  qr.set_matrix(m);
  // Cells holding 0 or 1 come back as they are; a cell holding 2 is reported with exit code −1,
  // and (2, 0) lies outside the 2×2 matrix and gives runtime error 1.
  EXPECT_EQ(qr.matrix_value(0, 0), 0);
  EXPECT_EQ(qr.matrix_value(1, 0), 1);
  const auto report = capture.expect_fatal([&] { qr.matrix_value(0, 1); });
  EXPECT_EQ(report.text, testing::module_box("二维码类", "矩阵取值", "值异常，当前值为：2"));
  EXPECT_EQ(report.exit_code, -1);
  EXPECT_TRUE(testing::is_runtime_error(capture.expect_fatal([&] { qr.matrix_value(2, 0); }), 1));
}

TEST(QrCodeTest, MatrixIsHeldAsACopy) {
  QrCode qr;
  {
    ByteMatrix m;
    m.create_cells(2, 2);
    m.set_cell(1, 1, 1);
    qr.set_matrix(m);
  }  // the caller's matrix is gone
  // The matrix was built in an inner scope that has already ended, so a 1 here shows set_matrix
  // stored its own copy.
  EXPECT_EQ(qr.get_matrix().get_cell(1, 1), 1);
  ByteMatrix copy = qr.get_matrix();
  copy.set_cell(1, 1, 0);
  EXPECT_EQ(qr.get_matrix().get_cell(1, 1), 1);
}

TEST(QrCodeTest, AppendBitArray) {
  const QrCode qr;
  BitArray destination = bits("101");
  // The appended bits follow the existing ones: "101" + "0111001101" gives the 13 bits below, and
  // appending an empty array keeps 13.
  qr.append_bit_array(destination, bits("0111001101"));
  EXPECT_EQ(pattern_of(destination), "1010111001101");
  qr.append_bit_array(destination, BitArray());
  EXPECT_EQ(destination.get_bit_count(), 13);
}

TEST(QrCodeTest, XorBitArrays) {
  const QrCode qr;
  BitArray target = bits("110010101");
  // Bitwise 110010101 ^ 011011001 = 101001100, and the packed bytes follow: 10100110 is 0xA6, and
  // the ninth bit 0 plus padding gives 0x00.
  qr.xor_bit_arrays(target, bits("011011001"));  // nine bits: two bytes
  EXPECT_EQ(pattern_of(target), "101001100");
  EXPECT_EQ(target.get_bit_bytes().byte_items, std::string("\xA6\x00", 2));

  BitArray eight = bits("11111111");
  // The lengths differ (8 and 9 bits), so target is left as it was.
  qr.xor_bit_arrays(eight, bits("111111111"));  // 8 and 9 bits: nothing happens
  EXPECT_EQ(pattern_of(eight), "11111111");
}

TEST(QrCodeTest, XorWithShortPackedBytesIsARuntimeError) {
  FatalCapture capture;
  const QrCode qr;
  BitArray target = bits("111111111");
  BitArray other = bits("000000000");
  // Nine bits but only one packed byte: XOR reads the packed bytes, so this mismatch must give
  // runtime error 1.
  other.set_bit_bytes(std::string(1, '\0'));
  EXPECT_TRUE(testing::is_runtime_error(
      capture.expect_fatal([&] { qr.xor_bit_arrays(target, other); }), 1));
}

TEST(BitArrayTest, GetBitOutsideIsARuntimeError) {
  FatalCapture capture;
  const BitArray a = bits("10");
  // Positions run from 1 to the bit count: 0 gives runtime error 4, and 3 on a two-bit array gives
  // error 1.
  EXPECT_TRUE(testing::is_runtime_error(capture.expect_fatal([&] { a.get_bit(0); }), 4));
  EXPECT_TRUE(testing::is_runtime_error(capture.expect_fatal([&] { a.get_bit(3); }), 1));
}

}  // namespace
}  // namespace quill::qr
