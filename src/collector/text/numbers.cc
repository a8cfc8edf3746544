/*
 * Converts between texts and numbers, divides and takes remainders with a zero check, combines
 * bits, draws pseudo-random numbers and measures time spans. Text-to-number conversion first maps
 * GBK full-width forms to ASCII through to_half_width; float-to-int conversion goes through
 * truncate_to_int, which saturates instead of overflowing. A zero divisor ends the program with a
 * fatal run-time error. seed_random and draw_random_int share one thread-local state, so each
 * thread's sequence is its own and starts from 1 until seeded.
 */
#include "collector/text/numbers.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/clock.h"
#include "platform/fatal.h"
#include "platform/gbk.h"

namespace quill::collector {
namespace {

// Full-width forms to half-width, stepping character by character.
std::string to_half_width(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A lead byte with no trail byte is copied alone and ends the walk.
    if (i + 1 >= text.size()) {
      out.push_back(static_cast<char>(c));
      break;
    }
    unsigned char t = static_cast<unsigned char>(text[i + 1]);
    if (c == 0xA3 && t >= 0xA1 && t <= 0xFE) {
      // Lead 0xA3 with trail 0xA1 .. 0xFE maps to the trail with its high bit cleared: 0xA3 0xB1
      // gives 0x31, the digit 1.
      out.push_back(static_cast<char>(t & 0x7F));
    } else if (c == 0xA1 && t == 0xA1) {
      out.push_back(' ');
    } else if (c == 0xA1 && t == 0xAB) {
      out.push_back('~');
    } else if (c == 0xA1 && (t == 0xEE || t == 0xEF)) {
      out.push_back('*');
    } else {
      out.push_back(static_cast<char>(c));
      out.push_back(static_cast<char>(t));
    }
    i += 2;
  }
  return out;
}

template <class F>
int32_t truncate_to_int(F value) {
  if (std::isnan(value)) return 0;
  // Saturates at the int32 bounds; values inside truncate toward zero, so -2.7 gives -2.
  if (value >= static_cast<F>(2147483647.0)) return std::numeric_limits<int32_t>::max();
  if (value <= static_cast<F>(-2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

std::string general_form(double value, int digits) {
  char buf[64];
  // %.*g keeps up to `digits` significant digits and switches to an exponent for large or small
  // values, e.g. 1e20 gives "1e+20".
  std::snprintf(buf, sizeof buf, "%.*g", digits, value);
  return buf;
}

uint32_t& random_state() {
  thread_local uint32_t x = 1;
  return x;
}

std::atomic<uint32_t> g_seed_running_value{0};

}  // namespace

int32_t convert_to_int(std::string_view text) {
  std::string half = to_half_width(text);
  size_t i = 0, n = half.size();
  while (i < n && (half[i] == ' ' || (half[i] >= '\t' && half[i] <= '\r'))) ++i;
  bool negative = false;
  // One sign is accepted; digits stop at the first non-digit, so "12abc" gives 12 and a text with
  // no digits gives 0.
  if (i < n && (half[i] == '+' || half[i] == '-')) negative = half[i++] == '-';
  int64_t value = 0;
  for (; i < n && half[i] >= '0' && half[i] <= '9'; ++i) {
    value = value * 10 + (half[i] - '0');
    // Capping at 2^32 keeps the int64 from overflowing on long digit runs while staying beyond
    // both int32 bounds, so the clamps below give INT32_MAX or INT32_MIN.
    if (value > int64_t{1} << 32) value = int64_t{1} << 32;  // saturates below
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

int32_t convert_to_int(int32_t value) { return value; }
int32_t convert_to_int(uint8_t value) { return value; }
int32_t convert_to_int(int16_t value) { return value; }
int32_t convert_to_int(int64_t value) {
  // Keeps the low 32 bits: 2^32 + 1 gives 1.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}
int32_t convert_to_int(float value) { return truncate_to_int(value); }
int32_t convert_to_int(double value) { return truncate_to_int(value); }

std::string convert_to_text(int32_t value) { return std::to_string(value); }
std::string convert_to_text(int16_t value) { return std::to_string(value); }
std::string convert_to_text(uint8_t value) { return std::to_string(value); }
std::string convert_to_text(int64_t value) { return std::to_string(value); }
std::string convert_to_text(float value) { return general_form(value, 6); }
std::string convert_to_text(double value) { return general_form(value, 15); }
std::string convert_to_text(std::string_view bytes) {
  // Stops at the first zero byte; without one the whole array is taken.
  return std::string(bytes.substr(0, bytes.find('\0')));
}

int32_t divide_whole(int32_t dividend, int32_t divisor, std::initializer_list<int32_t> further) {
  // Never destroyed: threads and exit routines may use it during static teardown.
  static const std::string& kMessage = *new std::string(platform::gbk("不能整除于零"));
  auto step = [](int32_t a, int32_t b) {
    if (b == 0) platform::fatal_runtime_error(0, kMessage);
    // In 64 bits, so that INT32_MIN / -1 wraps instead of trapping.
    return static_cast<int32_t>(static_cast<uint32_t>(int64_t{a} / b));
  };
  // Divisors apply left to right, truncating toward zero: 100, 5, {2} gives 10, and 7 by -2 gives
  // -3.
  int32_t result = step(dividend, divisor);
  for (int32_t d : further) result = step(result, d);
  return result;
}

double remainder_of(double dividend, double divisor, std::initializer_list<double> further) {
  static const std::string& kMessage = *new std::string(platform::gbk("不能求余数于零"));
  auto step = [](double a, double b) {
    if (b == 0) platform::fatal_runtime_error(0, kMessage);
    // fmod keeps the dividend's sign: -7 and 3 give -1.
    return std::fmod(a, b);
  };
  double result = step(dividend, divisor);
  for (double d : further) result = step(result, d);
  return result;
}

double absolute_of(double value) { return std::fabs(value); }

int32_t and_bits(int32_t a, int32_t b, std::initializer_list<int32_t> further) {
  int32_t r = a & b;
  for (int32_t v : further) r &= v;
  return r;
}

int32_t xor_bits(int32_t a, int32_t b, std::initializer_list<int32_t> further) {
  int32_t r = a ^ b;
  for (int32_t v : further) r ^= v;
  return r;
}

int32_t shift_bits_left(int32_t value, int32_t n) {
  // n & 31 takes the count modulo 32, so 33 shifts by 1; shifting as unsigned drops the bits
  // pushed out.
  return static_cast<int32_t>(static_cast<uint32_t>(value) << (n & 31));
}

int32_t shift_bits_right(int32_t value, int32_t n) { return value >> (n & 31); }

int32_t pack_low_high_words(int32_t low, int32_t high) {
  uint32_t packed =
      ((static_cast<uint32_t>(high) & 0xFFFF) << 16) | (static_cast<uint32_t>(low) & 0xFFFF);
  return static_cast<int32_t>(packed);
}

void seed_random(std::optional<int32_t> seed) {
  if (seed) {
    random_state() = static_cast<uint32_t>(*seed);
    return;
  }
  // The running value is read and advanced in two relaxed steps, with no lock: two threads
  // seeding at once may read the same value and lose one advance, which only makes their
  // seeds less different, so seeding never waits.
  uint32_t v = g_seed_running_value.load(std::memory_order_relaxed);
  uint32_t s = platform::tick_count() + v;
  random_state() = s;
  // Advances the running value by 100 .. 355, the new state's low byte plus 100, so a second seed
  // in the same tick starts elsewhere.
  g_seed_running_value.store(v + (s & 0xFF) + 100, std::memory_order_relaxed);
}

int32_t draw_random_int(int32_t minimum, int32_t maximum) {
  // Negative bounds count as 0 and reversed bounds are swapped, so (5, -3) draws from 0 .. 5.
  if (minimum < 0) minimum = 0;
  if (maximum < 0) maximum = 0;
  if (minimum > maximum) std::swap(minimum, maximum);
  if (minimum == maximum) return minimum;
  // Capping the range keeps range + 1 inside int32.
  int32_t range = std::min(maximum - minimum, 2147483646);
  uint32_t& x = random_state();
  x = x * 214013u + 2531011u;
  int32_t r = static_cast<int32_t>((x >> 16) & 0x7FFF);
  // r lies in 0 .. 32767, so results never exceed minimum + 32767; for 1 .. 6 the range is 5 and r
  // % 6 gives 1 .. 6.
  return minimum + r % (range + 1);
}

int32_t measure_time_span(double later, double earlier, int unit) {
  if (later == earlier) return 0;
  double days = later - earlier;
  double span;
  switch (unit) {
    case 1:
    case 2:
    case 3: {
      platform::CivilTime a = platform::civil_from_date_time(later);
      platform::CivilTime b = platform::civil_from_date_time(earlier);
      // Calendar units compare only years and months: January 31 to February 1 counts one month,
      // and quarters are whole months divided by 3.
      int months = (a.year - b.year) * 12 + (a.month - b.month);
      span = unit == 1 ? a.year - b.year : unit == 2 ? months / 3 : months;
      break;
    }
    // The other units scale the day difference and truncate toward zero: 1.5 days in hours gives
    // 36, -1.5 days in days gives -1.
    case 4:
      span = days / 7;
      break;
    case 5:
      span = days;
      break;
    case 6:
      span = days * 24;
      break;
    case 7:
      span = days * 1440;
      break;
    default:
      span = days * 86400 + 0.000005787037037037037;
      break;
  }
  return truncate_to_int(span);
}

}  // namespace quill::collector
