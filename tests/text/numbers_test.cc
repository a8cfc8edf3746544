/*
 * Checks the number helpers of the text layer by their results: conversion of texts and numbers to
 * 32-bit integers and to text, whole division and remainder that raise a fatal report on a zero
 * divisor, bit operations, a seeded random generator compared against a reference formula, and the
 * span in seconds between two date-time values. The FatalCapture fixture keeps the last fatal
 * report in a field so tests can read its text and title.
 */
#include "collector/text/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

#include "platform/clock.h"
#include "platform/fatal.h"
#include "platform/gbk.h"

namespace quill::collector {
namespace {

using platform::gbk;
using namespace std::string_literals;

// Leading ASCII blanks and full-width blanks are skipped, full-width signs and digits are read and
// may be followed by ASCII digits, anything else ends the parse, and values past the 32-bit range
// saturate at INT32_MAX or INT32_MIN.
TEST(ConvertToInt, Texts) {
  const std::pair<std::string, int32_t> cases[] = {
      {"  42abc", 42},
      {"abc", 0},
      {"", 0},
      {"-17", -17},
      {"+8", 8},
      {"\t\r\n 5", 5},
      {"- 5", 0},
      {gbk("－１２"), -12},
      {gbk("　３４５"), 345},
      {gbk("１２") + "3", 123},
      {gbk("中１"), 0},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
      {"2147483647", 2147483647},
      {"\xA3", 0},  // lone lead byte at the end
  };
  for (const auto& [text, expected] : cases) {
    // The failure message shows the text as UTF-8 so that GBK cases stay readable.
    EXPECT_EQ(convert_to_int(text), expected) << platform::gbk_to_utf8(text);
  }
}

// Floating values truncate toward zero, 1e20 saturates and NaN gives 0, while a 64-bit integer
// keeps its low 32 bits: 0x100000005 becomes 5. convert_to_byte keeps the low 8 bits, so 300 - 256
// = 44 and -1 gives 255.
TEST(ConvertToInt, Numbers) {
  EXPECT_EQ(convert_to_int(3.9), 3);
  EXPECT_EQ(convert_to_int(-3.9), -3);
  EXPECT_EQ(convert_to_int(2.99f), 2);
  EXPECT_EQ(convert_to_int(1e20), 2147483647);
  EXPECT_EQ(convert_to_int(std::nan("")), 0);
  EXPECT_EQ(convert_to_int(true), 1);
  EXPECT_EQ(convert_to_int(uint8_t{200}), 200);
  EXPECT_EQ(convert_to_int(int16_t{-300}), -300);
  EXPECT_EQ(convert_to_int(int64_t{0x100000005}), 5);
  EXPECT_EQ(convert_to_byte("300"), 44);
  EXPECT_EQ(convert_to_byte(-1), 255);
}

// Integers of each width print in decimal, and a std::string stops at an embedded NUL. Floats
// print with six significant digits in the shortest form, using an exponent once it reaches six or
// falls below minus four: 123456 stays plain but 1234567 becomes 1.23457e+06.
TEST(ConvertToText, Forms) {
  EXPECT_EQ(convert_to_text(-5), "-5");
  EXPECT_EQ(convert_to_text(uint8_t{200}), "200");
  EXPECT_EQ(convert_to_text(int16_t{-32768}), "-32768");
  EXPECT_EQ(convert_to_text(int64_t{-9000000000}), "-9000000000");
  EXPECT_EQ(convert_to_text("ab\0c"s), "ab");
  EXPECT_EQ(convert_to_text("abc"), "abc");
  const std::pair<float, std::string> floats[] = {
      {1.5f, "1.5"},       {100.0f, "100"},     {123456.0f, "123456"}, {1234567.0f, "1.23457e+06"},
      {0.0001f, "0.0001"}, {0.00001f, "1e-05"}, {-2.25f, "-2.25"},     {3.0e-20f, "3e-20"},
      {0.0f, "0"},
  };
  for (const auto& [value, text] : floats) EXPECT_EQ(convert_to_text(value), text) << value;
}

// Records the last fatal report. The call under test still throws platform::FatalError, which the
// tests expect, and TearDown clears the interceptor with nullptr so later tests are unaffected.
class FatalCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_fatal_interceptor([this](const platform::FatalReport& r) { seen_ = r; });
  }
  void TearDown() override { platform::set_fatal_interceptor(nullptr); }
  platform::FatalReport seen_;
};

// Division truncates toward zero and goes on with each listed divisor in turn: 100 / 3 = 33, then
// 33 / 2 = 16. INT32_MIN / -1 gives INT32_MIN instead of overflowing, and a zero divisor, first or
// listed, throws after a report whose text the test finds in seen_.
TEST_F(FatalCapture, DivisionAndRemainder) {
  EXPECT_EQ(divide_whole(7, 2), 3);
  EXPECT_EQ(divide_whole(-7, 2), -3);
  EXPECT_EQ(divide_whole(100, 3, {2}), 16);
  EXPECT_EQ(divide_whole(-2147483647 - 1, -1), -2147483647 - 1);
  EXPECT_THROW(divide_whole(1, 0), platform::FatalError);
  EXPECT_NE(seen_.text.find(gbk("不能整除于零")), std::string::npos);
  EXPECT_THROW(divide_whole(10, 2, {0}), platform::FatalError);

  // The remainder keeps the dividend's sign, works on fractions, and chains over the list: 29 mod
  // 10 = 9, then 9 mod 4 = 1.
  EXPECT_DOUBLE_EQ(remainder_of(7, 3), 1);
  EXPECT_DOUBLE_EQ(remainder_of(-7, 3), -1);
  EXPECT_DOUBLE_EQ(remainder_of(7, -3), 1);
  EXPECT_DOUBLE_EQ(remainder_of(5.5, 2), 1.5);
  EXPECT_DOUBLE_EQ(remainder_of(29, 10, {4}), 1);
  EXPECT_THROW(remainder_of(1, 0), platform::FatalError);
  EXPECT_NE(seen_.text.find(gbk("不能求余数于零")), std::string::npos);
  // The title comes from the last report, the one for the remainder by zero.
  EXPECT_EQ(seen_.title, gbk("错误"));
}

// Extra operands chain as in division. Shift counts are taken modulo 32, so 33 shifts one place
// and 34 two, and a right shift keeps the sign. pack_low_high_words keeps the low 16 bits of each
// word: 0x2345 low and 0xBCD1 high make 0xBCD12345.
TEST(Bits, Operations) {
  EXPECT_DOUBLE_EQ(absolute_of(-2.5), 2.5);
  EXPECT_EQ(and_bits(0xF0, 0x3C, {0x30}), 0x30);
  EXPECT_EQ(xor_bits(1, 3, {4}), 6);
  EXPECT_EQ(shift_bits_left(1, 33), 2);
  EXPECT_EQ(shift_bits_left(1, 31), -2147483647 - 1);
  EXPECT_EQ(shift_bits_right(-16, 2), -4);
  EXPECT_EQ(shift_bits_right(16, 34), 4);
  EXPECT_EQ(pack_low_high_words(0x12345, 0xABCD1), static_cast<int32_t>(0xBCD12345u));
  EXPECT_EQ(pack_low_high_words(-1, 0), 0xFFFF);
}

// The generator as a reference: x := x * 214013 + 2531011, r := (x >> 16) & 0x7FFF.
int32_t reference_draw(uint32_t& x) {
  // Unsigned multiplication wraps modulo 2^32, which the 32-bit state update needs.
  x = x * 214013u + 2531011u;
  return static_cast<int32_t>((x >> 16) & 0x7FFF);
}

// Runs in a new thread so the generator starts at state one. A ranged draw is the lower bound plus
// the raw draw modulo the span plus one, here 10 + r % 11, and the call with no arguments gives
// the raw 15-bit value.
TEST(Random, FollowsTheGeneratorFromStateOne) {
  std::thread([] {
    uint32_t x = 1;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(draw_random_int(0, 32767), reference_draw(x));
    seed_random(12345);
    x = 12345;
    EXPECT_EQ(draw_random_int(10, 20), 10 + reference_draw(x) % 11);
    EXPECT_EQ(draw_random_int(), reference_draw(x));
  }).join();
}

// Reversed bounds are swapped, a negative lower bound is raised to zero, and one draw spreads at
// most 32767 above the lower bound.
TEST(Random, Bounds) {
  seed_random(7);
  for (int i = 0; i < 200; ++i) {
    int32_t v = draw_random_int(5, 1);
    EXPECT_GE(v, 1);
    EXPECT_LE(v, 5);
    int32_t w = draw_random_int(-3, 2);
    EXPECT_GE(w, 0);
    EXPECT_LE(w, 2);
    EXPECT_LE(draw_random_int(100, 2147483647), 100 + 32767);
  }
  // Equal bounds give the value without a draw: the sequence is not advanced.
  seed_random(99);
  EXPECT_EQ(draw_random_int(7, 7), 7);
  // Both bounds negative become zero, so the result is 0, again without a draw.
  EXPECT_EQ(draw_random_int(-4, -9), 0);
  uint32_t x = 99;
  EXPECT_EQ(draw_random_int(0, 32767), reference_draw(x));
}

// Each thread joins two 15-bit draws into one 30-bit number and four distinct numbers are
// expected; the threads run one after another, so the set needs no lock.
TEST(Random, ThreadsSeedingWithoutASeedDiffer) {
  std::set<int32_t> firsts;
  for (int i = 0; i < 4; ++i) {
    std::thread([&] {
      seed_random();
      firsts.insert(draw_random_int(0, 32767) * 32768 + draw_random_int(0, 32767));
    }).join();
  }
  EXPECT_EQ(firsts.size(), 4u);
}

// Date-time values count days, so a second is 1/86400, and the span is truncated to whole seconds,
// 2.5 s giving 2. With the unit argument 5, a difference of one day reports 1.
TEST(MeasureTimeSpan, Seconds) {
  const double t = platform::date_time_from_civil({2024, 3, 1, 10, 0, 0});
  EXPECT_EQ(measure_time_span(t, t), 0);
  EXPECT_EQ(measure_time_span(t + 2.5 / 86400, t), 2);
  EXPECT_EQ(measure_time_span(t + 3.0 / 86400, t), 3);
  EXPECT_EQ(measure_time_span(t - 5.0 / 86400, t), -4);  // truncated toward zero after + tiny
  EXPECT_EQ(measure_time_span(t + 1, t), 86400);
  EXPECT_EQ(measure_time_span(t + 1, t, 5), 1);
}

}  // namespace
}  // namespace quill::collector
