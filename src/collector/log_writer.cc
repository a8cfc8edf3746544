/*
 * Keeps the main log box and the test clock as shared state and turns each log line into one task
 * posted to the window thread. append_log takes log_lock and builds the stamp through
 * format_date_time. It then picks the given box or the stored main box and posts a single task
 * that appends the stamp and then the message. format_date_time chooses a date and time picture
 * from one of four style tables according to `part`, and swaps "hh" for "HH" on 24-hour locales.
 * format_variant_time then turns the moment into a calendar time and formats each picture.
 */
#include "collector/log_writer.h"

#include <array>
#include <atomic>
#include <mutex>

#include "collector/globals.h"
#include "collector/text/date_time_format.h"
#include "collector/text/text_ops.h"
#include "platform/clock.h"
#include "platform/gbk.h"

namespace quill::collector {
namespace {

using platform::gbk;
using platform::ui::CharFormat;

// The main log box. REQUIRES: log_lock held.
RichEditTarget g_main_log_box;

// Read on every format_date_time call that has no moment, from any thread, so it is atomic; null
// means the platform's current time.
std::atomic<double (*)()> g_clock{nullptr};

// The pictures of one style: full date, full time, month and day, hour and minute, minute
// and second.
struct StylePictures {
  std::string full_date, full_time, month_day, hour_minute, minute_second;
};

// Indexes the table with no range check, so callers must pass 0..3; format_date_time clamps the
// style before calling.
const StylePictures& style_pictures(int style) {
  using Styles = std::array<StylePictures, 4>;
  // Never destroyed: threads and exit routines may use it during static teardown.
  static const Styles& kStyles = *new Styles{{
      {gbk("yyyy年MM月dd日 "), gbk("hh时mm分ss秒"), gbk("MM月dd日"), gbk("hh时mm分"),
       gbk("mm分ss秒")},
      {"yyyy-MM-dd ", "hh:mm:ss", "MM-dd", "hh:mm", "mm:ss"},
      {"yyyy/MM/dd ", "hh/mm/ss", "MM/dd", "hh/mm", "mm/ss"},
      {"yyyyMMdd", "hhmmss", "MMdd", "hhmm", "mmss"},
  }};
  return kStyles[style];
}

}  // namespace

const std::string& default_rich_text_font() {
  static const std::string& kFont = *new std::string(gbk("宋体"));
  return kFont;
}

const std::string& log_font() {
  static const std::string& kFont = *new std::string(gbk("微软雅黑"));
  return kFont;
}

void append_rich_text(const RichEditTarget& target, uint32_t colour, int size,
                      const std::string& font_name, int effects, int offset,
                      const std::string& text) {
  // A target with no window is skipped, so calls made before a box exists do nothing.
  if (target.window == nullptr) return;
  target.window->append_rich_text(
      target.control,
      CharFormat{font_name, size, offset, effects & platform::ui::kEffectMask, colour}, text);
}

void append_log(const std::string& message, uint32_t colour,
                const std::optional<RichEditTarget>& target, int size, int effects, int offset) {
  std::scoped_lock lock(log_lock);
  // Style 1, part 0 gives the dash-and-colon pictures. The full-date picture ends in a space, so
  // date and time come out separated by that space.
  const std::string stamp = format_date_time(std::nullopt, 1, 0);
  // The box is copied while the lock is held, so set_main_log_box on another thread cannot change
  // it halfway. A cleared main box drops the line at the check below.
  const RichEditTarget box = target ? *target : g_main_log_box;
  if (box.window == nullptr) return;
  // Effect bits outside kEffectMask are dropped, and the same bits apply to both pieces.
  const int bits = effects & platform::ui::kEffectMask;
  CharFormat stamp_format{log_font(), size, offset, bits, kColourWhite};
  CharFormat message_format{log_font(), size, offset, bits, colour};
  // Both pieces in one task: they reach the box together, in the order of the lock.
  box.window->post([box, stamp_format, message_format, stamp_text = "[" + stamp + "]   ",
                    message_text = message + "\r\n"] {
    box.window->append_rich_text(box.control, stamp_format, stamp_text);
    box.window->append_rich_text(box.control, message_format, message_text);
  });
}

void set_main_log_box(const RichEditTarget& target) {
  std::scoped_lock lock(log_lock);
  g_main_log_box = target;
}

std::string format_date_time(std::optional<double> moment, int style, int part) {
  if (!moment) {
    double (*clock)() = g_clock.load();
    moment = clock != nullptr ? clock() : platform::read_current_time();
  }
  // Out-of-range styles fall back to 0, which keeps style_pictures' index within 0..3.
  if (style < 0 || style > 3) style = 0;
  const StylePictures& pictures = style_pictures(style);
  std::string date_picture;
  std::string time_picture;
  switch (part) {
    case 1:
      // Part 1 trims the trailing space of the full-date picture because no time follows it.
      date_picture = trim_spaces(pictures.full_date);
      break;
    case 2:
      date_picture = pictures.month_day;
      break;
    case 3:
      time_picture = pictures.full_time;
      break;
    case 4:
      time_picture = pictures.hour_minute;
      break;
    case 5:
      time_picture = pictures.minute_second;
      break;
    // Parts outside 1..5 count as 0: the full date followed by the full time.
    default:
      date_picture = pictures.full_date;
      time_picture = pictures.full_time;
      break;
  }
  // Only the time picture changes; for example, "hh:mm:ss" becomes "HH:mm:ss".
  if (is_24_hour_locale() == 1) time_picture = replace_in_text(time_picture, "hh", "HH");
  // force_24_hour is 0 here, so the 24-hour choice is made only through the picture above.
  return format_variant_time(*moment, date_picture, time_picture, 0);
}

int is_24_hour_locale() { return platform::is_24_hour_clock() ? 1 : 0; }

std::string format_variant_time(double moment, const std::string& date_picture,
                                const std::string& time_picture, int force_24_hour) {
  const std::optional<CalendarTime> time = variant_time_to_calendar(moment);
  // A moment that does not convert to a calendar time gives the empty text.
  if (!time) return "";
  std::string text;
  // A picture under 3 bytes adds nothing, and the empty picture left by parts 1..5 is one of
  // these. So parts 1 and 2 give a date alone and parts 3 to 5 a time alone.
  if (date_picture.size() >= 3) text += format_date_picture(*time, date_picture);
  if (time_picture.size() >= 3) {
    text += format_time_picture(*time, time_picture, force_24_hour == 1);
  }
  return text;
}

// Stored atomically, so a test can swap the clock while other threads are logging.
void set_log_clock(double (*clock)()) { g_clock.store(clock); }

}  // namespace quill::collector
