/*
 * Turns date-time values into calendar fields and formats those fields through date and time
 * pictures. variant_time_to_calendar splits a value into whole days and rounded seconds and maps
 * the days through the platform's civil-day routines. format_date_picture and format_time_picture
 * each hand format_picture a letter set and a lambda that writes one run of a letter, while
 * format_picture copies quoted literals, double-byte characters and every other character.
 */
#include "collector/text/date_time_format.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/clock.h"
#include "platform/gbk.h"

namespace quill::collector {
namespace {

using platform::gbk;

// Day number of the value origin in the platform's day count; adding a value's whole days gives
// the day passed to civil_from_days.
const int64_t kEpochDays = platform::days_from_civil(1899, 12, 30);
constexpr double kFirstValue = -657434.0;     // 0100-01-01
constexpr double kPastLastValue = 2958466.0;  // 10000-01-01

std::string number(int value, int width) {
  char buffer[16];
  // %0*d pads with zeros to `width` and never cuts: year 2015 with width 1 gives "2015", day 8
  // with width 2 gives "08".
  std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
  return buffer;
}

// Length of the run of `letter` that starts at `pos`.
size_t run_length(std::string_view picture, size_t pos) {
  size_t end = pos;
  while (end < picture.size() && picture[end] == picture[pos]) ++end;
  return end - pos;
}

// Copies a quoted literal starting at the opening quote; returns the position after it.
size_t copy_quoted(std::string_view picture, size_t pos, std::string& out) {
  ++pos;
  while (pos < picture.size()) {
    if (picture[pos] == '\'') {
      // Inside quotes two quotes give one; an unclosed quote copies the rest of the picture.
      if (pos + 1 < picture.size() && picture[pos + 1] == '\'') {
        out += '\'';
        pos += 2;
        continue;
      }
      return pos + 1;
    }
    // A lead byte of 0x80 or above takes its trail byte along, so the pair is copied whole.
    const size_t step = static_cast<unsigned char>(picture[pos]) >= 0x80 ? 2 : 1;
    out.append(picture.substr(pos, step));
    pos += step;
  }
  return pos;
}

// Walks a picture: `field` formats a run of one of `letters` and returns true, or returns
// false to have the run copied as it stands.
template <typename Field>
std::string format_picture(std::string_view picture, std::string_view letters, Field field) {
  std::string out;
  size_t pos = 0;
  while (pos < picture.size()) {
    const char c = picture[pos];
    if (c == '\'') {
      pos = copy_quoted(picture, pos, out);
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      out.append(picture.substr(pos, 2));  // a double-byte character is never a letter
      pos += 2;
      continue;
    }
    if (letters.find(c) != std::string_view::npos) {
      const size_t run = run_length(picture, pos);
      if (field(c, run, out)) {
        pos += run;
        continue;
      }
    }
    out += c;
    ++pos;
  }
  return out;
}

const std::string& weekday_name(int weekday, bool full) {
  using Names = std::array<std::string, 7>;
  // Never destroyed: threads and exit routines may use it during static teardown.
  static const Names& kShort = *new Names{gbk("周日"), gbk("周一"), gbk("周二"), gbk("周三"),
                                          gbk("周四"), gbk("周五"), gbk("周六")};
  static const Names& kFull = *new Names{gbk("星期日"), gbk("星期一"), gbk("星期二"), gbk("星期三"),
                                         gbk("星期四"), gbk("星期五"), gbk("星期六")};
  // `weekday` must lie in 0 .. 6, Sunday first, as variant_time_to_calendar sets it.
  return full ? kFull[weekday] : kShort[weekday];
}

}  // namespace

std::optional<CalendarTime> variant_time_to_calendar(double moment) {
  // A negated range test, so that NaN, which fails every comparison, is rejected too.
  if (!(moment >= kFirstValue && moment < kPastLastValue)) return std::nullopt;
  const double whole = std::trunc(moment);
  int64_t day = static_cast<int64_t>(whole);
  // The fraction counts forward even for negative values: -1.25 gives day -1 and 21600 seconds,
  // 06:00.
  int64_t seconds = std::llround(std::fabs(moment - whole) * 86400.0);
  // Rounding can reach a full day: 0.999999999 rounds to 86400 seconds, which becomes 00:00:00 of
  // the next day; that carry can push the year past 9999, checked below.
  if (seconds >= 86400) {
    seconds -= 86400;
    ++day;
  }
  CalendarTime time;
  const int64_t unix_day = kEpochDays + day;
  platform::civil_from_days(unix_day, time.year, time.month, time.day);
  if (time.year > 9999) return std::nullopt;
  // The +7 lifts a negative remainder: day -1 gives (-1 + 7 + 4) % 7 = 3, a Wednesday.
  time.weekday = static_cast<int>(((unix_day % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  time.hour = static_cast<int>(seconds / 3600);
  time.minute = static_cast<int>(seconds / 60 % 60);
  time.second = static_cast<int>(seconds % 60);
  return time;
}

std::string format_date_picture(const CalendarTime& time, std::string_view picture) {
  static const std::string& kMonth = *new std::string(gbk("月"));
  return format_picture(picture, "dMy", [&](char letter, size_t run, std::string& out) {
    switch (letter) {
      case 'd':
        // d and dd give the day in one or two digits; ddd gives the short weekday name and four or
        // more letters the full one.
        if (run >= 3) {
          out += weekday_name(time.weekday, run >= 4);
        } else {
          out += number(time.day, static_cast<int>(run));
        }
        return true;
      case 'M':
        out += number(time.month, run >= 2 ? 2 : 1);
        // MMM and longer give the two-digit month followed by kMonth, so March gives 03 then the
        // month character.
        if (run >= 3) out += kMonth;
        return true;
      case 'y':
        if (run >= 3) {
          out += number(time.year, 1);
        } else {
          // y and yy give the year modulo 100, so 2005 gives "5" or "05"; three or more letters
          // give the full year unpadded.
          out += number(time.year % 100, static_cast<int>(run));
        }
        return true;
    }
    return false;
  });
}

std::string format_time_picture(const CalendarTime& time, std::string_view picture,
                                bool force_24_hour) {
  static const std::string& kMorning = *new std::string(gbk("上午"));
  static const std::string& kAfternoon = *new std::string(gbk("下午"));
  return format_picture(picture, "hHmst", [&](char letter, size_t run, std::string& out) {
    const int width = run >= 2 ? 2 : 1;
    switch (letter) {
      case 'h': {
        int hour = time.hour;
        if (!force_24_hour) {
          // 12-hour clock: hours 0 and 12 both show as 12, hour 13 as 1.
          hour %= 12;
          if (hour == 0) hour = 12;
        }
        out += number(hour, width);
        return true;
      }
      case 'H':
        out += number(time.hour, width);
        return true;
      case 'm':
        out += number(time.minute, width);
        return true;
      case 's':
        out += number(time.second, width);
        return true;
      case 't': {
        const std::string& marker = time.hour < 12 ? kMorning : kAfternoon;
        // A single t keeps the marker's first two bytes, its first GBK character.
        out += run >= 2 ? marker : marker.substr(0, 2);
        return true;
      }
    }
    return false;
  });
}

}  // namespace quill::collector
