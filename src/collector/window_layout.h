// The main window's layout: every control with its name, kind, parent, place, size,
// caption or initial content, font, ticked state and handled events, as data for the UI
// kit. Names and texts are GBK. Any thread (the table is built once and never changed).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/window_api.h"

namespace quill::collector {

// The layout names of the controls the program reads or writes.
struct ControlNames {
  std::string window;               // 窗口
  std::string show_log_button;      // 按钮_显示日志
  std::string keyword_box;          // 编辑框_指定关键字
  std::string write_files_box;      // 选择框_文章到本地
  std::string database_box;         // 选择框_文章入库
  std::string rewrite_box;          // 选择框_文章入库1
  std::string filter_contacts_box;  // 选择框_过滤电话
  std::string whole_article_box;    // 选择框_不分段
  std::string word_library_box;     // 选择框_文章入库2
  std::string min_article_box;      // 编辑框_文章字数
  std::string groups_box;           // 文章段
  std::string group_bytes_box;      // 段字数
  std::string thread_count_box;     // 编辑框_线程数
  std::string interval_box;         // 编辑框_延迟优化
  std::string start_button;         // 按钮_开始采集
  std::string stop_button;          // 按钮_停止任务
  std::string log_box;              // 日志
  std::string note_label;           // 标签_说明
};
const ControlNames& control_names();

// The names under which the layout binds its events.
inline constexpr const char* kShowStartupBanner = "show_startup_banner";
inline constexpr const char* kStopAllOnClose = "stop_all_on_close";
inline constexpr const char* kToggleLogPane = "toggle_log_pane";
inline constexpr const char* kDeclineDatabaseModule = "decline_database_module";
inline constexpr const char* kDeclineRewriteModule = "decline_rewrite_module";
inline constexpr const char* kDeclineWordLibraryModule = "decline_word_library_module";
inline constexpr const char* kStartPauseOrResume = "start_pause_or_resume";
inline constexpr const char* kStopCollection = "stop_collection";

// The rows, the main window first and every parent before its children.
const std::vector<platform::ui::ControlSpec>& main_window_layout();

}  // namespace quill::collector
