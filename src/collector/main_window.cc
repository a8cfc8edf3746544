/*
 * Implements the main window's own event routines and the table that binds each handler name to
 * its routine, including the collection routines declared elsewhere. Each declined feature goes
 * through decline_feature, which shows a one-button notice and then clears the check box, so the
 * box never stays ticked. toggle_log_pane takes its direction from the button's current caption
 * and then flips that caption, so the caption and the window size stay in step.
 */
#include "collector/main_window.h"

#include "collector/collection_control.h"
#include "collector/log_writer.h"
#include "collector/window_layout.h"
#include "platform/gbk.h"

namespace quill::collector {
namespace {

using platform::gbk;
using platform::ui::Window;

// The title and button caption are converted once and kept in statics; the message is converted on
// every call.
void decline_feature(Window& window, const std::string& check_box, const char* message_utf8) {
  static const std::string kTitle = gbk("温馨提示:");
  static const std::string kClose = gbk("关闭");
  window.message_box({kTitle, gbk(message_utf8), {kClose}});
  window.set_ticked(check_box, false);
}

}  // namespace

void show_startup_banner(Window& window) {
  static const std::string kBanner =
      gbk("Quillmere由QQ：5730628开发\r\n"
          "软件可以设置一个或多个关键字采集\r\n"
          "一个关键字可采集上万篇文章！\r\n"
          "如需要文章原创功能可联系定制！\r\n"
          "可以整篇采集，也可以分段组合文章!\r\n"
          "====================================\r\n");
  const ControlNames& names = control_names();
  append_rich_text({&window, names.log_box}, kColourGreen, 9, log_font(), platform::ui::kEffectBold,
                   0, kBanner);
  window.set_argb_colour(names.note_label, platform::ui::make_argb_colour(0, 255));
}

void toggle_log_pane(Window& window) {
  static const std::string kShowLog = gbk("显示日志");
  static const std::string kCloseLog = gbk("关闭日志");
  const ControlNames& names = control_names();
  // The caption is the only state kept. Showing the log hides the note label and widens the window
  // to 1009x369; closing it restores 484x402 and the label.
  if (window.caption(names.show_log_button) == kShowLog) {
    window.set_shown(names.note_label, false);
    window.set_size(1009, 369);
    window.set_caption(names.show_log_button, kCloseLog);
  } else {
    window.set_size(484, 402);
    window.set_shown(names.note_label, true);
    window.set_caption(names.show_log_button, kShowLog);
  }
}

void decline_rewrite_module(Window& window) {
  decline_feature(window, control_names().rewrite_box,
                  "Tavo版未写入分词原创模块\r\n分词原创出来的文章可读性和逻辑性超强\r\n"
                  "如需要可联系QQ:5730628！！");
}

void decline_word_library_module(Window& window) {
  decline_feature(window, control_names().word_library_box,
                  "Tavo版未写入云词库模块\r\n云词库功能可以按照各个行业文章进行分词原创生成\r\n"
                  "生成的就是一篇原创文章\r\n如需要可以联系QQ:5730628！！");
}

void decline_database_module(Window& window) {
  decline_feature(window, control_names().database_box,
                  "Tavo版未写入入库模块，文章可以写入任何类型数据库调用！");
}

// Built once, on first use. Keys must match the handler names in the layout, so renaming a handler
// means changing it in both places.
const platform::ui::EventHandlers& main_window_handlers() {
  static const platform::ui::EventHandlers kHandlers{
      {kShowStartupBanner, show_startup_banner},
      {kStopAllOnClose, stop_all_on_close},
      {kToggleLogPane, toggle_log_pane},
      {kDeclineDatabaseModule, decline_database_module},
      {kDeclineRewriteModule, decline_rewrite_module},
      {kDeclineWordLibraryModule, decline_word_library_module},
      {kStartPauseOrResume, start_pause_or_resume},
      {kStopCollection, stop_collection},
  };
  return kHandlers;
}

}  // namespace quill::collector
