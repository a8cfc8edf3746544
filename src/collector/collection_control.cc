/*
 * Drives a run's lifecycle from the window's two buttons and its closing, using the start button's
 * caption as the only state. start_pause_or_resume reads the caption and then starts a run, pauses
 * or resumes the pool, or refuses while a stopped run's thread still runs. stop_collection asks
 * the thread and the pool to stop, then sets the caption by whether the thread ended in time. A
 * start stores the keyword list and a settings snapshot into shared globals before the pool and
 * the collection thread are created, so both read this run's values. Every pool and thread action
 * goes through a RunSteps function, and each is checked for emptiness before use.
 */
#include "collector/collection_control.h"

#include "collector/article_output.h"
#include "collector/globals.h"
#include "collector/log_writer.h"
#include "collector/text/numbers.h"
#include "collector/text/text_ops.h"
#include "collector/window_layout.h"
#include "platform/files.h"
#include "platform/gbk.h"

namespace quill::collector {
namespace {

using platform::gbk;
using platform::ui::Window;

// Each caption is converted to GBK once, on first call. start_pause_or_resume compares it byte for
// byte with the button's caption, so the state test rests on these exact strings.
const std::string& caption_start() {
  static const std::string kText = gbk("开始采集");
  return kText;
}
const std::string& caption_pause() {
  static const std::string kText = gbk("暂停采集");
  return kText;
}
const std::string& caption_resume() {
  static const std::string kText = gbk("恢复采集");
  return kText;
}
const std::string& caption_stopping() {
  static const std::string kText = gbk("正在停止");
  return kText;
}
const std::string& notice_title() {
  static const std::string kText = gbk("温馨提示:");
  return kText;
}

// The message is converted from UTF-8 to GBK on every call, while titles come in already
// converted.
void notice(Window& window, const std::string& title, const char* message_utf8) {
  window.message_box({title, gbk(message_utf8), {}});
}

// Shown while the last run's collection thread has not ended after a stop.
void notice_still_stopping(Window& window) {
  notice(window, notice_title(), "任务正在停止，请稍候！！！");
}

// True only with a handle above 0, a filled step, and that step reporting the thread alive. An
// empty step reads as not running, so it never blocks a restart.
bool collection_thread_running() {
  const RunSteps& steps = run_steps();
  return collection_thread > 0 && steps.collection_thread_running &&
         steps.collection_thread_running(collection_thread);
}

// Creates the folder and any missing parents only when the folder is absent.
void make_output_folder() {
  const std::string folder = output_folder();
  if (!platform::directory_exists(folder)) platform::make_directory_path(folder);
}

// The start of a run, once the keyword box holds something.
void start_run(Window& window, const std::string& keyword_text) {
  const ControlNames& names = control_names();
  // Keywords and settings are stored before any step runs, so they are in place when the
  // collection thread and the tasks load them. They stay stored even when the pool then fails to
  // start.
  keyword_list.store(split_keywords(keyword_text));
  collector_settings.store(read_collector_settings(window));
  // Thread count and interval go on as typed, with no range check here; create_worker_pool decides
  // what it accepts.
  const int32_t thread_count = convert_to_int(window.text(names.thread_count_box));
  const int32_t interval = convert_to_int(window.text(names.interval_box));

  RunSteps& steps = run_steps();
  // Without a pool step the start ends here with no message, after keywords and settings were
  // stored, and the caption stays as it was.
  if (!steps.create_worker_pool) return;
  if (!steps.create_worker_pool(thread_count, interval)) {
    static const std::string kAlarm = gbk("告警 :");
    notice(window, kAlarm, "任务启动失败！！！");
    return;
  }
  static const std::string kStarting = gbk("  采集任务初始中............");
  append_log(kStarting, kColourWhite);
  // An empty thread step or a handle of 0 or below leaves the pool created but the caption on
  // start, so the next click takes the start path again.
  if (!steps.create_collection_thread) return;
  collection_thread = steps.create_collection_thread();
  if (collection_thread <= 0) return;
  window.set_caption(names.start_button, caption_pause());
}

}  // namespace

RunSteps& run_steps() {
  static RunSteps steps;
  return steps;
}

std::vector<std::string> split_keywords(const std::string& keyword_text) {
  return split_text_on(keyword_text, "\r\n");
}

// Tick boxes map to 1 or 0, except paragraph_mode, which is the inverse of the whole-article box:
// ticked gives 0. Numbers pass through convert_to_int with no range check.
CollectorSettings read_collector_settings(const Window& window) {
  const ControlNames& names = control_names();
  CollectorSettings settings;
  settings.write_files = window.ticked(names.write_files_box) ? 1 : 0;
  settings.min_article_bytes = convert_to_int(window.text(names.min_article_box));
  settings.filter_contacts = window.ticked(names.filter_contacts_box) ? 1 : 0;
  settings.groups_per_article = convert_to_int(window.text(names.groups_box));
  settings.bytes_per_group = convert_to_int(window.text(names.group_bytes_box));
  settings.paragraph_mode = window.ticked(names.whole_article_box) ? 0 : 1;
  return settings;
}

void start_pause_or_resume(Window& window) {
  const ControlNames& names = control_names();
  make_output_folder();  // on every click, whatever the state
  const std::string keyword_text = window.text(names.keyword_box);
  // The empty-keyword check comes before the caption test, so it blocks pause and resume too, not
  // only a start.
  if (keyword_text.empty()) {
    notice(window, notice_title(), "请添加采集关键词！！！");
    return;
  }
  // A caption matching none of the four leaves everything as it is.
  const std::string caption = window.caption(names.start_button);
  RunSteps& steps = run_steps();
  if (caption == caption_stopping()) {
    // The stopped run's collection thread must end before a new run may start.
    if (collection_thread_running()) {
      notice_still_stopping(window);
      return;
    }
    // The caption returns to start before start_run, so a start that fails part way leaves the
    // button ready for another start instead of stuck on stopping.
    window.set_caption(names.start_button, caption_start());
    start_run(window, keyword_text);
  } else if (caption == caption_start()) {
    start_run(window, keyword_text);
  } else if (caption == caption_pause()) {
    // The caption changes only when the step exists and reports success; otherwise it stays and
    // the next click tries again.
    if (steps.pause_pool && steps.pause_pool()) {
      window.set_caption(names.start_button, caption_resume());
    }
  } else if (caption == caption_resume()) {
    if (steps.resume_pool && steps.resume_pool()) {
      window.set_caption(names.start_button, caption_pause());
    }
  }
}

void stop_collection(Window& window) {
  // collection_thread is not cleared here after a stop, so a second stop passes this check and
  // reaches force_terminate_thread again.
  if (collection_thread <= 0) {
    notice(window, notice_title(), "任务还未启动！！！");
    return;
  }
  RunSteps& steps = run_steps();
  // An empty terminate step counts as ended, so the caption goes straight back to start.
  const bool thread_ended =
      !steps.force_terminate_thread || steps.force_terminate_thread(collection_thread);
  // The manager is stopped either way: a collection thread that has not ended yet posts no
  // further task once asked to stop, so the run has nothing left to start workers for.
  if (steps.stop_pool) steps.stop_pool();
  // With the stopping caption, the next start click checks the thread again before it allows a new
  // run.
  if (!thread_ended) {
    window.set_caption(control_names().start_button, caption_stopping());
    notice_still_stopping(window);
    return;
  }
  window.set_caption(control_names().start_button, caption_start());
  notice(window, notice_title(), "任务停止成功！！！");
}

// On closing, the pool is stopped first and then the thread, whether or not it ends; the window is
// not touched.
void stop_all_on_close(Window& /*window*/) {
  RunSteps& steps = run_steps();
  if (steps.stop_pool) steps.stop_pool();
  if (steps.force_terminate_thread && collection_thread > 0) {
    steps.force_terminate_thread(collection_thread);
  }
}

}  // namespace quill::collector
