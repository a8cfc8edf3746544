// The log: time-stamped, coloured lines in the main window's log box, and the date-time
// formatting behind the stamps.
//
// append_log may be called from any thread. It holds log_lock while it takes the stamp and
// hands the line's two pieces to the window thread, queued behind the lines before it; it
// never waits for the window thread, so a thread that logs can never hold up the window
// thread nor be held up by it. Lines always go at the end of the box.
// append_rich_text runs on the window thread. The date-time routines are pure functions of
// their arguments, the clock and the locale: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/ui/window_api.h"

namespace quill::collector {

// A rich-text box: its window and its control name.
struct RichEditTarget {
  platform::ui::Window* window = nullptr;
  std::string control;
};

// Colours (0x00BBGGRR) the program writes in.
inline constexpr uint32_t kColourWhite = 0xFFFFFF;
inline constexpr uint32_t kColourLogDefault = 55512;  // 0x00D8D8
inline constexpr uint32_t kColourRed = 255;
inline constexpr uint32_t kColourGreen = 65280;

// "宋体" and "微软雅黑" (GBK).
const std::string& default_rich_text_font();
const std::string& log_font();

// Window thread. Appends `text` in the given format at the end of the box and scrolls to
// the end. Size and offset are points; effect bits above 16 are ignored; a colour of
// platform::ui::kAutomaticColour writes in the box's own colour.
void append_rich_text(const RichEditTarget& target, uint32_t colour = 0xFF0000, int size = 11,
                      const std::string& font_name = default_rich_text_font(), int effects = 0,
                      int offset = 0, const std::string& text = "Brindlecove");

// Any thread. Writes "[" + stamp + "]   " in white and `message` + "\r\n" in `colour`,
// both in "微软雅黑" at `size`. Without a target the line goes to the main window's log box;
// while there is none (before the window is loaded, after it is gone) it is dropped.
void append_log(const std::string& message, uint32_t colour = kColourLogDefault,
                const std::optional<RichEditTarget>& target = std::nullopt, int size = 9,
                int effects = 0, int offset = 0);

// The main window's log box, where append_log writes by default. Set once the window is
// loaded and cleared (window == nullptr) before it is destroyed; takes log_lock, so no
// line is being handed to a window that is going.
void set_main_log_box(const RichEditTarget& target);

// The date and time of `moment` (default: now) in one of the pictures of `style` 0..3
// (Chinese, dashes and colons, slashes, digits only; others count as 0), `part` 0..5 (full
// date and time, date alone trimmed, month and day, time alone, hour and minute, minute and
// second; others count as 0). On a 24-hour locale "hh" becomes "HH".
std::string format_date_time(std::optional<double> moment = std::nullopt, int style = 0,
                             int part = 0);

// 1 when the user's locale shows the time on a 24-hour clock, else 0.
int is_24_hour_locale();

// The date in `date_picture` followed by the time in `time_picture`; a picture shorter than
// 3 bytes gives nothing. "" when `moment` is not a date-time (out of range, not a number).
std::string format_variant_time(double moment, const std::string& date_picture,
                                const std::string& time_picture, int force_24_hour = 0);

// For tests: the clock that format_date_time reads when no moment is given (null: the real
// one).
void set_log_clock(double (*clock)());

}  // namespace quill::collector
