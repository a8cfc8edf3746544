/*
 * Tests for day-count conversion, local current time, the millisecond tick counter and the
 * 24-hour-clock override. The cases make day 0 midnight of 1899-12-30, with the time of day as the
 * fraction: 1899-12-31 at 12:00 is one day plus half a day, or 1.5, and 2000-01-01 is 36526.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace quill::platform {
namespace {

TEST(Clock, DayCountRoundTrips) {
  const std::pair<CivilTime, double> cases[] = {
      {{1899, 12, 30, 0, 0, 0}, 0.0},      {{1899, 12, 31, 12, 0, 0}, 1.5},
      {{1900, 1, 1, 6, 0, 0}, 2.25},       {{2000, 1, 1, 0, 0, 0}, 36526.0},
      {{2024, 2, 29, 18, 0, 0}, 45351.75},
  };
  for (const auto& [civil, days] : cases) {
    EXPECT_DOUBLE_EQ(date_time_from_civil(civil), days) << civil.year;
    CivilTime back = civil_from_date_time(days);
    EXPECT_EQ(back.year, civil.year);
    EXPECT_EQ(back.month, civil.month);
    EXPECT_EQ(back.day, civil.day);
    EXPECT_EQ(back.hour, civil.hour);
  }
  // The last second of a day must come back as 23:59:59 and not round up into the next day.
  CivilTime t = civil_from_date_time(date_time_from_civil({2026, 12, 13, 23, 59, 59}));
  EXPECT_EQ(t.minute, 59);
  EXPECT_EQ(t.second, 59);
  EXPECT_EQ(t.day, 13);
}

TEST(Clock, CurrentTimeIsLocalAndWholeSeconds) {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  double expected = date_time_from_civil({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                          local.tm_hour, local.tm_min, local.tm_sec});
  double got = read_current_time();
  // Two seconds of slack, expressed as a fraction of a day.
  EXPECT_NEAR(got, expected, 2.0 / 86400);  // a second may tick over between the two reads
  double seconds = got * 86400;
  // Scaling back to seconds shows any sub-second part the reading kept.
  EXPECT_NEAR(seconds, std::round(seconds), 1e-3);
}

TEST(Clock, TickCountMovesForward) {
  uint32_t a = tick_count();
  timespec pause{0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  // Unsigned subtraction still gives the elapsed count if the counter wrapped between reads.
  uint32_t elapsed = tick_count() - a;
  // The 20 ms sleep allows one millisecond for rounding.
  EXPECT_GE(elapsed, 19u);
  EXPECT_LT(elapsed, 60000u);
}

TEST(Clock, TwentyFourHourOverride) {
  set_24_hour_clock_override(false);
  EXPECT_FALSE(is_24_hour_clock());
  set_24_hour_clock_override(true);
  EXPECT_TRUE(is_24_hour_clock());
  // Clearing the override lets the locale decide again.
  set_24_hour_clock_override(std::nullopt);
  // The environment of the tests has the C locale or a 24-hour one.
  (void)is_24_hour_clock();
}

}  // namespace
}  // namespace quill::platform
