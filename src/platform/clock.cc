/*
 * Converts between calendar dates and day-count date-times, and reads the clock and the locale's
 * hour format. days_from_civil turns a date into days since 1970-01-01, and kEpochShift moves that
 * count to start at 1899-12-30; the fraction of a day carries the time. The 24-hour answer is read
 * from the environment's locale once and cached, but a test override stored in an atomic takes
 * precedence over it.
 */
#include "platform/clock.h"

#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <string_view>

namespace quill::platform {
namespace {

// 0: no override, 1: 12-hour, 2: 24-hour.
std::atomic<int> g_clock_override{0};

bool locale_uses_24_hours() {
  locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return true;  // the C locale's "%H:%M:%S"
  std::string_view fmt = nl_langinfo_l(T_FMT, loc);
  bool twelve = fmt.find("%I") != std::string_view::npos ||
                fmt.find("%l") != std::string_view::npos ||
                fmt.find("%r") != std::string_view::npos;
  freelocale(loc);
  return !twelve;
}

}  // namespace

int64_t days_from_civil(int64_t y, int m, int d) {
  // Years are counted from March so that the leap day falls at the end. For 1970-01-01: y 1969,
  // era 4, yoe 369, doy 306, doe 135080, and 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

namespace {
// days_from_civil(1899, 12, 30) is -25569, so 1970-01-01 becomes date-time 25569.
const int64_t kEpochShift = days_from_civil(1899, 12, 30);
}  // namespace

uint32_t tick_count() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  // Truncating to 32 bits makes the count wrap after about 49.7 days.
  return static_cast<uint32_t>(ms);
}

double date_time_from_civil(const CivilTime& t) {
  int64_t days = days_from_civil(t.year, t.month, t.day) - kEpochShift;
  int seconds = t.hour * 3600 + t.minute * 60 + t.second;
  // Noon adds 43200 / 86400.0 = 0.5 to the day count.
  return static_cast<double>(days) + seconds / 86400.0;
}

CivilTime civil_from_date_time(double date_time) {
  if (!std::isfinite(date_time)) return CivilTime{};
  // Whole seconds; a negative value's fraction still counts forward within its day here.
  double total = std::round(date_time * 86400.0);
  // Values beyond 1e15 seconds, like non-finite ones, give the default CivilTime of 1899-12-30
  // 00:00.
  if (std::fabs(total) > 1e15) return CivilTime{};
  int64_t secs = static_cast<int64_t>(total);
  // This is floor division: secs -1 gives days -1 and in_day 86399, which is 23:59:59 on
  // 1899-12-29.
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t in_day = secs - days * 86400;
  CivilTime t;
  civil_from_days(days + kEpochShift, t.year, t.month, t.day);
  t.hour = static_cast<int>(in_day / 3600);
  t.minute = static_cast<int>(in_day / 60 % 60);
  t.second = static_cast<int>(in_day % 60);
  return t;
}

double read_current_time() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return date_time_from_civil(CivilTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                        local.tm_hour, local.tm_min, local.tm_sec});
}

bool is_24_hour_clock() {
  int forced = g_clock_override.load(std::memory_order_acquire);
  if (forced != 0) return forced == 2;
  // Computed on the first call made without an override; later changes to the locale are not seen.
  static const bool from_locale = locale_uses_24_hours();
  return from_locale;
}

void set_24_hour_clock_override(std::optional<bool> value) {
  // Stores nullopt as 0, false as 1 and true as 2, matching the test in is_24_hour_clock.
  g_clock_override.store(!value ? 0 : (*value ? 2 : 1), std::memory_order_release);
}

}  // namespace quill::platform
