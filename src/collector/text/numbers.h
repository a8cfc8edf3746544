// Conversions, integer and bit arithmetic, the per-thread random generator and the time span
// of two date-time values.
//
// Everything here may be called from any thread; the random generator keeps one state per
// thread (and a process-wide running value for seeding without a seed).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace quill::collector {

// A text: full-width forms first become half-width (A3 A1..A3 FE -> the ASCII character
// trail & 0x7F, A1 A1 -> space, A1 AB -> "~", A1 EE / A1 EF -> "*"), then it is read as a
// decimal integer: leading white space skipped, an optional sign, digits up to the first
// other character; no digits give 0; values beyond int32 saturate.
int32_t convert_to_int(std::string_view text);
int32_t convert_to_int(int32_t value);  // also bool: 0 or 1
int32_t convert_to_int(uint8_t value);
int32_t convert_to_int(int16_t value);
int32_t convert_to_int(int64_t value);  // the low 32 bits
// Truncated toward zero; NaN gives 0, values beyond int32 saturate.
int32_t convert_to_int(float value);
int32_t convert_to_int(double value);

// convert_to_int, keeping the low 8 bits.
template <class T>
uint8_t convert_to_byte(const T& value) {
  return static_cast<uint8_t>(convert_to_int(value));
}

std::string convert_to_text(int32_t value);
std::string convert_to_text(int16_t value);
std::string convert_to_text(uint8_t value);  // 0 .. 255
std::string convert_to_text(int64_t value);
// 6 significant digits, general form: fixed for decimal exponents -4 .. 5, else exponent
// form with a sign and at least two digits; trailing zeros and point removed.
std::string convert_to_text(float value);
// 15 significant digits in the same general form.
std::string convert_to_text(double value);
// A byte array or text: its bytes up to the first zero byte.
std::string convert_to_text(std::string_view bytes);
inline std::string convert_to_text(const char* text) {
  return convert_to_text(std::string_view(text));
}

// Each division in turn, truncated toward zero after each; a divisor of 0 is the fatal
// run-time error "不能整除于零". (INT32_MIN / -1 wraps to INT32_MIN.)
int32_t divide_whole(int32_t dividend, int32_t divisor,
                     std::initializer_list<int32_t> further = {});
// The floating-point remainder with the quotient truncated toward zero (sign of the
// dividend), each divisor in turn; a divisor of 0 is the fatal run-time error "不能求余数于零".
double remainder_of(double dividend, double divisor, std::initializer_list<double> further = {});
double absolute_of(double value);

int32_t and_bits(int32_t a, int32_t b, std::initializer_list<int32_t> further = {});
int32_t xor_bits(int32_t a, int32_t b, std::initializer_list<int32_t> further = {});
// Shifted by n & 31; the right shift keeps the sign.
int32_t shift_bits_left(int32_t value, int32_t n);
int32_t shift_bits_right(int32_t value, int32_t n);
// (high & 0xFFFF) << 16 | (low & 0xFFFF).
int32_t pack_low_high_words(int32_t low, int32_t high);

// Seeds the calling thread's generator (state 1 when a thread starts). Without a seed the
// seed is tick_count() + v for a process-wide running value v, which then grows by
// ((tick_count() + v) & 0xFF) + 100, so that threads seeding in the same millisecond differ.
void seed_random(std::optional<int32_t> seed = std::nullopt);
// x := x * 214013 + 2531011, r := (x >> 16) & 0x7FFF. Negative bounds count as 0; the bounds
// may come in either order; equal bounds give that value without a draw. Otherwise
// minimum + r % (min(maximum - minimum, 2147483646) + 1).
int32_t draw_random_int(int32_t minimum = 0, int32_t maximum = 2147483647);

// The unit the program uses: seconds.
inline constexpr int kSpanSeconds = 8;
// With unit seconds: (later - earlier) * 86400 + 0.000005787037037037037, truncated toward
// zero. Other units (1 .. 7, never used) give the span in the units year, quarter, month,
// week, day, hour, minute, counted the same way.
int32_t measure_time_span(double later, double earlier, int unit = kSpanSeconds);

}  // namespace quill::collector
