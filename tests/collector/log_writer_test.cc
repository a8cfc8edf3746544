/*
 * Tests the log writer and the date and time formatting it relies on. append_log only posts work
 * to the window, so a line shows up as two rich-text pieces, a white timestamp and then the
 * message in its colour, only once the fake window runs what was posted. The fixture fixes the log
 * clock at one moment and points the main log box at a FakeWindow, so every stamp can be compared
 * as an exact string. TearDown clears the clock, the box and the 24-hour override so no test leaks
 * state into the next. The FormatDateTime and FormatVariantTime suites are plain TESTs, so each
 * one resets the clock override itself.
 */
#include "collector/log_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "collector/text/date_time_format.h"
#include "fake_window.h"
#include "platform/clock.h"
#include "platform/gbk.h"

namespace quill::collector {
namespace {

using platform::gbk;

// 2015-03-08 21:05:09, a Sunday.
double fixed_moment() { return platform::date_time_from_civil({2015, 3, 8, 21, 5, 9}); }

class LogWriterTest : public ::testing::Test {
 protected:
  // Every stamp reads the fixed moment, so expected stamps are literal strings rather than
  // computed from the real time.
  void SetUp() override {
    set_log_clock(fixed_moment);
    set_main_log_box({&window_, "log"});
  }
  // Resets the 24-hour override too, because several cases set it and later tests must see the
  // platform default again.
  void TearDown() override {
    set_log_clock(nullptr);
    set_main_log_box({});
    platform::set_24_hour_clock_override(std::nullopt);
  }
  // Records each rich-text piece written and keeps posted work queued until run_posted is called.
  FakeWindow window_{{}};
};

TEST_F(LogWriterTest, ALineIsAWhiteStampThenTheMessageInItsColour) {
  struct Case {
    bool clock_24;
    std::optional<uint32_t> colour;
    const char* stamp;
    uint32_t message_colour;
  };
  // With no colour given the message takes 0x00D8D8. The 12-hour case shows 21 as 09 with no AM or
  // PM marker, and each stamp ends in three blanks.
  const Case cases[] = {
      {true, std::nullopt, "[2015-03-08 21:05:09]   ", 0x00D8D8},
      {false, std::nullopt, "[2015-03-08 09:05:09]   ", 0x00D8D8},
      {true, 255, "[2015-03-08 21:05:09]   ", 255},
      {true, 0xFFFFFF, "[2015-03-08 21:05:09]   ", 0xFFFFFF},
  };
  for (const Case& c : cases) {
    platform::set_24_hour_clock_override(c.clock_24);
    // Cleared per case so the two-piece count below covers only this case's line.
    window_.pieces.clear();
    if (c.colour) {
      append_log(gbk("已采集文章:标题"), *c.colour);
    } else {
      append_log(gbk("已采集文章:标题"));
    }
    // append_log hands the write to the window's posted queue, so nothing may appear before
    // run_posted.
    EXPECT_TRUE(window_.pieces.empty()) << "nothing is written on the logging thread";
    window_.run_posted();
    ASSERT_EQ(window_.pieces.size(), 2u);
    const RichPiece& stamp = window_.pieces[0];
    const RichPiece& message = window_.pieces[1];
    EXPECT_EQ(stamp.text, c.stamp);
    EXPECT_EQ(stamp.format.colour, 0xFFFFFFu);
    // The line break is added to the message piece, not to the stamp.
    EXPECT_EQ(message.text, gbk("已采集文章:标题\r\n"));
    EXPECT_EQ(message.format.colour, c.message_colour);
    // Both pieces go to the same control with the same font, size 9 and no effects; only the
    // colour tells them apart.
    for (const RichPiece* piece : {&stamp, &message}) {
      EXPECT_EQ(piece->control, "log");
      EXPECT_EQ(piece->format.font_name, gbk("微软雅黑"));
      EXPECT_EQ(piece->format.size, 9);
      EXPECT_EQ(piece->format.effects, 0);
    }
  }
}

// An empty message still gives a stamp plus a bare "\r\n". Once the log box is cleared, append_log
// posts nothing at all, so the line is lost rather than queued.
TEST_F(LogWriterTest, AnEmptyMessageStillMakesALineAndNoWindowDropsIt) {
  platform::set_24_hour_clock_override(true);
  append_log("");
  window_.run_posted();
  ASSERT_EQ(window_.pieces.size(), 2u);
  EXPECT_EQ(window_.pieces[1].text, "\r\n");

  set_main_log_box({});
  append_log("lost");
  EXPECT_EQ(window_.posted_count(), 0u);
}

TEST_F(LogWriterTest, RichTextKeepsOnlyTheFiveEffectBits) {
  // Effects 32 | 1 is 33; only the low five bits survive, so 33 & 31 leaves 1. A colour of
  // 0xFF000000 comes back as the automatic colour, and the offset 2 passes through unchanged.
  append_rich_text({&window_, "log"}, 0xFF000000, 12, gbk("宋体"), 32 | 1, 2, "x");
  // Passing only the target exercises every default parameter at once.
  append_rich_text({&window_, "log"});
  ASSERT_EQ(window_.pieces.size(), 2u);
  EXPECT_EQ(window_.pieces[0].format.effects, 1);
  EXPECT_EQ(window_.pieces[0].format.colour, platform::ui::kAutomaticColour);
  EXPECT_EQ(window_.pieces[0].format.offset, 2);
  // The defaults: blue, 11 points, "宋体", the placeholder text.
  EXPECT_EQ(window_.pieces[1].format.colour, 0xFF0000u);
  EXPECT_EQ(window_.pieces[1].format.size, 11);
  EXPECT_EQ(window_.pieces[1].format.font_name, gbk("宋体"));
  EXPECT_EQ(window_.pieces[1].text, "Brindlecove");
}

// Eight threads × 200 lines gives 3,200 lines and 6,400 pieces. Every even piece must be a stamp
// and the next one its own message, so no two lines may interleave.
TEST_F(LogWriterTest, LinesFromEightThreadsComeOutWholeAndComplete) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        append_log("t" + std::to_string(t) + " n" + std::to_string(i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  window_.run_posted();
  ASSERT_EQ(window_.pieces.size(), 2u * kThreads * kLines);
  std::vector<int> next(kThreads, 0);
  for (size_t i = 0; i < window_.pieces.size(); i += 2) {
    // No override is set here, so the expected hour follows whatever the platform clock setting
    // is.
    ASSERT_EQ(
        window_.pieces[i].text,
        "[2015-03-08 " + std::string(platform::is_24_hour_clock() ? "21" : "09") + ":05:09]   ");
    const std::string& message = window_.pieces[i + 1].text;
    int t = -1;
    int n = -1;
    // sscanf recovers the thread and line number, then the exact rebuild below catches stray or
    // cut bytes that sscanf would ignore.
    ASSERT_EQ(std::sscanf(message.c_str(), "t%d n%d\r\n", &t, &n), 2) << message;
    ASSERT_EQ(message, "t" + std::to_string(t) + " n" + std::to_string(n) + "\r\n");
    // next[t] is the number thread t should show next, so a reordered or repeated line fails here.
    EXPECT_EQ(n, next[t]++) << "each thread's lines stay in their order";
  }
  // All 200 lines of every thread arrived.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
}

// Style 0 uses Chinese unit characters, 1 dashes and colons, 2 slashes, 3 bare digits. Part 0 is
// the full stamp, 1 the date, 2 month and day, 3 the time, 4 hour and minute, 5 minute and second.
// An unknown style (7, -1) falls back to style 0, and an unknown part (6, -1) to part 0.
TEST(FormatDateTimeTest, PicturesByStyleAndPart) {
  struct Case {
    int style;
    int part;
    bool clock_24;
    const char* text;
  };
  const Case cases[] = {
      {1, 0, true, "2015-03-08 21:05:09"},
      {1, 0, false, "2015-03-08 09:05:09"},
      {0, 0, true, "2015年03月08日 21时05分09秒"},
      {0, 2, true, "03月08日"},
      {0, 4, false, "09时05分"},
      {2, 0, true, "2015/03/08 21/05/09"},
      {3, 0, true, "20150308210509"},
      {1, 1, true, "2015-03-08"},
      {1, 3, true, "21:05:09"},
      {1, 5, true, "05:09"},
      {7, 0, true, "2015年03月08日 21时05分09秒"},
      {-1, 0, true, "2015年03月08日 21时05分09秒"},
      {1, 6, true, "2015-03-08 21:05:09"},
      {1, -1, true, "2015-03-08 21:05:09"},
      {3, 4, true, "2105"},
  };
  for (const Case& c : cases) {
    platform::set_24_hour_clock_override(c.clock_24);
    EXPECT_EQ(format_date_time(fixed_moment(), c.style, c.part), gbk(c.text))
        << c.style << "/" << c.part;
  }
  // A plain TEST has no TearDown, so the override must be cleared here.
  platform::set_24_hour_clock_override(std::nullopt);
}

TEST(FormatDateTimeTest, LocaleSettingAsANumber) {
  platform::set_24_hour_clock_override(true);
  // is_24_hour_locale reports the clock setting as 1 or 0 rather than as a bool.
  EXPECT_EQ(is_24_hour_locale(), 1);
  platform::set_24_hour_clock_override(false);
  EXPECT_EQ(is_24_hour_locale(), 0);
  platform::set_24_hour_clock_override(std::nullopt);
}

TEST(FormatVariantTimeTest, ShortPicturesBadMomentsAndTheForcedClock) {
  const double moment = fixed_moment();
  // "hh" gives the 12-hour hour even with no override set; only the fourth argument of 1 below
  // forces 21.
  EXPECT_EQ(format_variant_time(moment, "yy", "hh:mm"), "09:05");  // a 2-byte picture: none
  // A two-byte time picture such as "ss" also yields nothing, which leaves the result empty.
  EXPECT_EQ(format_variant_time(moment, "", "ss"), "");
  EXPECT_EQ(format_variant_time(moment, "", "hh:mm", 1), "21:05");
  // Single letters print without zero padding (8, 3, 9, 5), "yy" gives 15, and "tt" gives the
  // afternoon marker.
  EXPECT_EQ(format_variant_time(moment, "d/M/yy ", "h:m:s tt"), gbk("8/3/15 9:5:9 下午"));
  // Text inside single quotes is copied literally and its quotes are removed; the unquoted yyyy is
  // still replaced.
  EXPECT_EQ(format_variant_time(moment, "'yyyy'-yyyy", ""), "yyyy-2015");
  EXPECT_EQ(format_variant_time(moment, gbk("dddd"), ""), gbk("星期日"));
  // NaN, ±1e12 and infinity all give an empty string instead of a date.
  for (double bad : {std::nan(""), 1e12, -1e12, std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(format_variant_time(bad, "yyyy-MM-dd", "HH:mm:ss"), "");
  }
  // Before the epoch the fraction still counts forward: -1.25 is 1899-12-29 06:00.
  EXPECT_EQ(format_variant_time(-1.25, "yyyy-MM-dd ", "HH:mm:ss"), "1899-12-29 06:00:00");
  // Zero is the epoch itself: 1899-12-30 at midnight.
  EXPECT_EQ(format_variant_time(0.0, "yyyy-MM-dd ", "HH:mm:ss"), "1899-12-30 00:00:00");
}

TEST(FormatVariantTimeTest, DoubleByteCharactersAreNeverPictureLetters) {
  // Two characters whose trail bytes are the letters "d" (91 64) and "s" (96 73).
  const std::string picture = std::string("\x91\x64") + "dd" + std::string("\x96\x73");
  // Only the ASCII "dd" becomes 08; each double-byte character is copied as a whole, so its trail
  // byte is never read as a picture letter.
  EXPECT_EQ(format_date_picture(*variant_time_to_calendar(fixed_moment()), picture),
            std::string("\x91\x64") + "08" + std::string("\x96\x73"));
}

}  // namespace
}  // namespace quill::collector
