/*
 * Tests GF256, the field of 256 elements built from a primitive polynomial. init_field fills the
 * exp and log tables and a description, and multiply, inverse, exp and log work from those tables.
 * Both 0x11D and 0x12D are checked, and every product is compared with a bit-by-bit polynomial
 * product. Out-of-range indexes give run-time errors, while the log or inverse of zero gives the
 * module's exception box with "无" in each field.
 */
#include "qr/gf256.h"

#include <gtest/gtest.h>

#include "fatal_capture.h"

namespace quill::qr {
namespace {

using testing::FatalCapture;
using testing::is_runtime_error;
using testing::module_box;

// Returns the field by value, so each test relies on a copy of GF256 keeping its tables.
GF256 field(std::int32_t primitive) {
  GF256 f;
  f.init_field(primitive);
  return f;
}

TEST(GF256Test, FreshObjectIsEmpty) {
  const GF256 f;
  EXPECT_EQ(f.class_label(), "GF256");
  EXPECT_EQ(f.get_description(), "");
  EXPECT_TRUE(f.get_zero_array().int_items.empty());
  EXPECT_TRUE(f.get_exp_table().int_items.empty());
  // The other three arrays of a handed-out record keep their default element.
  EXPECT_EQ(f.get_zero_array().text_items.size(), 1u);
}

TEST(GF256Test, TablesOfBothFields) {
  struct Case {
    std::int32_t primitive;
    std::vector<std::int32_t> first_exp;
    std::string description;
  };
  for (const Case& c : {Case{0x11D, {1, 2, 4, 8, 16, 32, 64, 128, 29, 58}, "GF256:285"},
                        Case{0x12D, {1, 2, 4, 8, 16, 32, 64, 128, 45, 90}, "GF256:301"}}) {
    SCOPED_TRACE(c.primitive);
    const GF256 f = field(c.primitive);
    EXPECT_EQ(f.get_description(), c.description);
    const auto exp = f.get_exp_table().int_items;
    const auto log = f.get_log_table().int_items;
    ASSERT_EQ(exp.size(), 256u);
    ASSERT_EQ(log.size(), 256u);
    EXPECT_TRUE(std::equal(c.first_exp.begin(), c.first_exp.end(), exp.begin()));
    // The generator has order 255, so exp wraps back to 1 at index 255.
    EXPECT_EQ(exp[255], 1);
    // Zero has no logarithm and is stored as 0, the same as log[1].
    EXPECT_EQ(log[0], 0);
    EXPECT_EQ(log[1], 0);
    // exp runs through every non-zero element once, and log inverts it.
    std::vector<bool> seen(256, false);
    for (int i = 0; i < 255; ++i) {
      ASSERT_GE(exp[i], 1);
      ASSERT_LE(exp[i], 255);
      EXPECT_FALSE(seen[exp[i]]) << i;
      seen[exp[i]] = true;
      EXPECT_EQ(log[exp[i]], i);
    }
    for (int a = 1; a < 256; ++a) {
      EXPECT_EQ(f.gf_multiply(a, f.gf_inverse(a)), 1) << a;
      EXPECT_EQ(f.gf_add(a, a), 0);
    }
    // After init_field the zero array holds a single 0.
    EXPECT_EQ(f.get_zero_array().int_items, std::vector<std::int32_t>{0});
  }
}

TEST(GF256Test, SampleValues) {
  const GF256 qr = field(0x11D);
  EXPECT_EQ(qr.gf_exp(8), 29);
  EXPECT_EQ(qr.gf_exp(255), 1);
  EXPECT_EQ(qr.gf_log(1), 0);
  EXPECT_EQ(qr.gf_log(2), 1);
  EXPECT_EQ(qr.gf_log(3), 25);
  EXPECT_EQ(qr.gf_inverse(2), 142);
  EXPECT_EQ(qr.gf_inverse(1), 1);
  EXPECT_EQ(qr.gf_multiply(2, 128), 29);
  EXPECT_EQ(qr.gf_multiply(3, 7), 9);

  const GF256 dm = field(0x12D);
  EXPECT_EQ(dm.gf_exp(8), 45);
  EXPECT_EQ(dm.gf_log(3), 240);
  EXPECT_EQ(dm.gf_inverse(2), 150);
  EXPECT_EQ(dm.gf_multiply(2, 128), 45);
}

// Carry-less product of two field elements, reduced by the primitive polynomial.
std::int32_t polynomial_product(std::int32_t a, std::int32_t b, std::int32_t primitive) {
  std::int32_t product = 0;
  for (; b != 0; b >>= 1) {
    if (b & 1) product ^= a;
    a <<= 1;
    if (a & 0x100) a ^= primitive;
  }
  return product;
}

TEST(GF256Test, MultiplyIsThePolynomialProductForEveryPair) {
  ASSERT_EQ(polynomial_product(28, 17, 0x11D), 193);  // logs 200 + 100: past 255
  for (std::int32_t primitive : {0x11D, 0x12D}) {
    const GF256 f = field(primitive);
    // Covers all 65536 pairs for each field, zero included.
    for (std::int32_t a = 0; a < 256; ++a) {
      for (std::int32_t b = 0; b < 256; ++b) {
        ASSERT_EQ(f.gf_multiply(a, b), polynomial_product(a, b, primitive))
            << a << " x " << b << " in " << primitive;
      }
    }
  }
}

// Factors 0 and 1 return before any table lookup, so 300 passes through unchanged and an empty
// field still answers. A factor of 2 with 300 does reach the log table and fails.
TEST(GF256Test, MultiplyShortcutsComeBeforeAnyLookup) {
  const GF256 qr = field(0x11D);
  EXPECT_EQ(qr.gf_multiply(1, 300), 300);
  EXPECT_EQ(qr.gf_multiply(300, 1), 300);
  EXPECT_EQ(qr.gf_multiply(0, 300), 0);
  EXPECT_EQ(qr.gf_multiply(300, 0), 0);
  // Even on an empty field.
  EXPECT_EQ(GF256().gf_multiply(1, 77), 77);
}

TEST(GF256Test, InitFieldAgainReplacesEverything) {
  GF256 f = field(0x11D);
  f.init_field(0x12D);
  EXPECT_EQ(f.get_description(), "GF256:301");
  EXPECT_EQ(f.gf_exp(8), 45);
}

TEST(GF256Test, IndexOutsideTheFieldIsARuntimeError) {
  FatalCapture capture;
  const GF256 qr = field(0x11D);
  struct Case {
    const char* what;
    std::function<void()> call;
    int code;
  };
  // Indexes past 255 give code 1 and negative ones give code 4. An empty field has no tables, so
  // any lookup there gives code 1.
  const Case cases[] = {
      {"multiply past log table", [&] { qr.gf_multiply(2, 300); }, 1},
      {"exp 256", [&] { qr.gf_exp(256); }, 1},
      {"exp -1", [&] { qr.gf_exp(-1); }, 4},
      {"log -5", [&] { qr.gf_log(-5); }, 4},
      {"log 256", [&] { qr.gf_log(256); }, 1},
      {"empty field", [] { GF256().gf_exp(0); }, 1},
      {"empty multiply", [] { GF256().gf_multiply(2, 3); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(is_runtime_error(capture.expect_fatal(c.call), c.code));
  }
}

TEST(GF256Test, LogAndInverseOfZeroAreReportedWithNone) {
  FatalCapture capture;
  const GF256 qr = field(0x11D);
  // The unary plus turns each captureless lambda into a function pointer, so the initializer list
  // has one element type.
  for (auto call :
       {+[](const GF256& f) { f.gf_log(0); }, +[](const GF256& f) { f.gf_inverse(0); }}) {
    const auto report = capture.expect_fatal([&] { call(qr); });
    EXPECT_EQ(report.title, testing::module_box_title());
    EXPECT_EQ(report.text, module_box("无", "无", "无"));
    EXPECT_EQ(report.exit_code, -1);
  }
}

}  // namespace
}  // namespace quill::qr
