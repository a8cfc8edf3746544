// Date-time values and the date and time pictures that format them.
//
// A date-time value counts days since 1899-12-30 00:00 local time, the fraction being the
// time of day. Pictures follow the usual date and time picture letters:
//   date: d dd (day), ddd dddd (weekday name), M MM (month), MMM MMMM (month name),
//         y yy (year in two digits, without and with a leading zero), yyyy (full year);
//   time: h hh (12-hour clock), H HH (24-hour clock), m mm, s ss, t tt (morning/afternoon);
// a doubled letter pads to two digits. Text in single quotes is copied as it stands (two
// quotes give one), and every other character, a double-byte GBK character included, is
// copied too; so "yyyy年MM月dd日 " gives 2015年03月08日 followed by a blank.
// Texts are GBK. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quill::collector {

struct CalendarTime {
  int year = 0;
  int month = 0;    // 1..12
  int day = 0;      // 1..31
  int weekday = 0;  // 0 Sunday .. 6 Saturday
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const CalendarTime&) const = default;
};

// The calendar date and time of day of `moment`, rounded to the second; nothing for a value
// outside 0100-01-01 .. 9999-12-31 or not a number. Before 1899-12-30 the whole days count
// back and the fraction still counts forward from midnight (-1.25 is 1899-12-29 06:00).
std::optional<CalendarTime> variant_time_to_calendar(double moment);

std::string format_date_picture(const CalendarTime& time, std::string_view picture);
// With `force_24_hour`, h and hh give the 24-hour clock too.
std::string format_time_picture(const CalendarTime& time, std::string_view picture,
                                bool force_24_hour);

}  // namespace quill::collector
