// Clock and locale: the millisecond tick count, the local date-time as a day count, and the
// locale's 12/24-hour setting. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace quill::platform {

// Milliseconds since an arbitrary start (the monotonic clock), wrapping at 2^32.
uint32_t tick_count();

// A date-time is a double counting days since 1899-12-30 00:00 local time; the fraction is
// the time of day.
struct CivilTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0;
};
double date_time_from_civil(const CivilTime& t);
// Rounded to the nearest second.
CivilTime civil_from_date_time(double date_time);

// Calendar arithmetic (proleptic Gregorian): days from 1970-01-01 to y-m-d, and back.
int64_t days_from_civil(int64_t y, int m, int d);
void civil_from_days(int64_t days, int& y, int& m, int& d);

// The local date and time, to the whole second.
double read_current_time();

// True when the locale shows the time on a 24-hour clock: LC_TIME's time format (t_fmt)
// uses %H, %k, %T or %R rather than %I / %l / %r. Read from the environment's locale once.
bool is_24_hour_clock();
// For tests: forces the answer (nullopt restores the locale's).
void set_24_hour_clock_override(std::optional<bool> value);

}  // namespace quill::platform
