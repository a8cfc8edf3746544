/*
 * Describes the main window as a table of rows written with UTF-8 literals and hands the UI kit a
 * GBK copy. rows() holds each control's name, kind, parent name, position and size, caption, font,
 * ticked state and event bindings. main_window_layout converts that table once into ControlSpec
 * values, and control_names converts the names the program looks up. Both results are
 * function-local statics, built on first use and returned by reference afterwards.
 */
#include "collector/window_layout.h"

#include "platform/gbk.h"

namespace quill::collector {
namespace {

using platform::gbk;
using platform::ui::ControlKind;
using platform::ui::ControlSpec;
using platform::ui::EventBinding;
using platform::ui::UiEvent;

// Utf-8 rows, turned into GBK once.
struct Row {
  const char* name;
  ControlKind kind;
  // Refers to another row by its name; the top window's parent is "".
  const char* parent;
  int left, top, width, height;
  const char* caption;
  const char* font;
  // The starting ticked state; only two check boxes start ticked.
  bool ticked;
  // Copied into each ControlSpec; the handler names are the constants declared in the header.
  std::vector<EventBinding> events;
};

const char* const kYaHei = "微软雅黑";
const char* const kSimSun = "宋体";

// Builds a new table on each call; main_window_layout calls it only inside its one-time
// initializer. The rows keep the header's order: the window first, each parent before its
// children.
std::vector<Row> rows() {
  using K = ControlKind;
  const auto click = [](const char* handler) {
    // Each use yields exactly one kClick binding to the named handler.
    return std::vector<EventBinding>{{UiEvent::kClick, handler}};
  };
  // clang-format off
  return {
    {"窗口", K::kMainWindow, "", 50, 50, 484, 392, "QuillmereTavo版 By:qq5730628", "", false,
     {{UiEvent::kCreated, kShowStartupBanner}, {UiEvent::kWillBeDestroyed, kStopAllOnClose}}},
    {"窗口EX1", K::kSkinObject, "窗口", 0, 0, 48, 48, "", "", false, {}},
    {"按钮_显示日志", K::kButton, "窗口", 407, 28, 72, 24, "显示日志", "", false,
     click(kToggleLogPane)},
    {"选择夹_采集", K::kTabControl, "窗口", 8, 48, 472, 312, "文章泛采集", kYaHei, false, {}},
    {"分组框EX5", K::kGroupBox, "选择夹_采集", 16, 11, 192, 285, "指定关键词：(一行一个)   ",
     kYaHei, false, {}},
    {"编辑框_指定关键字", K::kMultiLineEditBox, "分组框EX5", 8, 27, 176, 250, "", kSimSun, false,
     {}},
    {"分组框EX2", K::kGroupBox, "选择夹_采集", 216, 12, 242, 172, "采集相关：", kYaHei, false, {}},
    {"选择框_文章到本地", K::kCheckBox, "分组框EX2", 4, 22, 88, 24, "文章到本地", kYaHei, true,
     {}},
    {"选择框_文章入库", K::kCheckBox, "分组框EX2", 94, 22, 88, 24, "文章入库", kYaHei, false,
     click(kDeclineDatabaseModule)},
    {"选择框_文章入库1", K::kCheckBox, "分组框EX2", 169, 24, 71, 24, "分词原创", kYaHei, false,
     click(kDeclineRewriteModule)},
    {"选择框_过滤电话", K::kCheckBox, "分组框EX2", 4, 52, 101, 24, "过滤杂项", kYaHei, true, {}},
    {"选择框_不分段", K::kCheckBox, "分组框EX2", 92, 53, 73, 24, "整篇采集", kYaHei, false, {}},
    {"选择框_文章入库2", K::kCheckBox, "分组框EX2", 169, 53, 71, 24, "云词库", kYaHei, false,
     click(kDeclineWordLibraryModule)},
    {"初始篇数3", K::kLabel, "分组框EX2", 15, 81, 96, 24, "文字低于过滤", kYaHei, false, {}},
    {"编辑框_文章字数", K::kEditBox, "分组框EX2", 134, 83, 59, 22, "300", kSimSun, false, {}},
    {"初始篇数4", K::kLabel, "分组框EX2", 24, 107, 79, 24, "采集篇数", kYaHei, false, {}},
    {"编辑框_采集篇数", K::kEditBox, "分组框EX2", 134, 109, 59, 22, "10000", kSimSun, false, {}},
    {"初始篇数", K::kLabel, "分组框EX2", 7, 143, 56, 24, "文章段数", kYaHei, false, {}},
    {"文章段", K::kEditBox, "分组框EX2", 69, 143, 40, 24, "3", kSimSun, false, {}},
    {"过滤文章字数小于", K::kLabel, "分组框EX2", 121, 142, 64, 24, "每段字数", kYaHei, false, {}},
    {"段字数", K::kEditBox, "分组框EX2", 192, 143, 39, 24, "300", kSimSun, false, {}},
    {"分组框EX4", K::kGroupBox, "选择夹_采集", 214, 192, 242, 105, "任务管理：", kYaHei, false, {}},
    {"初始篇数1", K::kLabel, "分组框EX4", 10, 32, 56, 24, "线程数", kYaHei, false, {}},
    {"编辑框_线程数", K::kEditBox, "分组框EX4", 73, 32, 40, 24, "50", kSimSun, false, {}},
    {"初始篇数2", K::kLabel, "分组框EX4", 124, 32, 56, 24, "延迟优化", kYaHei, false, {}},
    {"编辑框_延迟优化", K::kEditBox, "分组框EX4", 190, 32, 40, 24, "10", kSimSun, false, {}},
    {"按钮_开始采集", K::kButton, "分组框EX4", 47, 68, 64, 24, "开始采集", "", false,
     click(kStartPauseOrResume)},
    {"按钮_停止任务", K::kButton, "分组框EX4", 130, 68, 64, 24, "停止任务", "", false,
     click(kStopCollection)},
    {"日志", K::kRichEditBox, "窗口", 485, 48, 514, 312, "Quillmere软件 由QQ：5730628开发\r\n\r\n",
     "", false, {}},
    {"标签_说明", K::kLabel, "窗口", 9, 362, 472, 27,
     "一个关键词采集上万篇文章  QQ：5730628开发  接受任何软件定制  ", kYaHei, false, {}},
  };
  // clang-format on
}

}  // namespace

const ControlNames& control_names() {
  // Each string must equal the name of its row in rows() byte for byte after conversion. The
  // initializers follow the member order of ControlNames, so adding or renaming a control means
  // changing both places.
  static const ControlNames kNames{
      gbk("窗口"),
      gbk("按钮_显示日志"),
      gbk("编辑框_指定关键字"),
      gbk("选择框_文章到本地"),
      gbk("选择框_文章入库"),
      gbk("选择框_文章入库1"),
      gbk("选择框_过滤电话"),
      gbk("选择框_不分段"),
      gbk("选择框_文章入库2"),
      gbk("编辑框_文章字数"),
      gbk("文章段"),
      gbk("段字数"),
      gbk("编辑框_线程数"),
      gbk("编辑框_延迟优化"),
      gbk("按钮_开始采集"),
      gbk("按钮_停止任务"),
      gbk("日志"),
      gbk("标签_说明"),
  };
  return kNames;
}

const std::vector<ControlSpec>& main_window_layout() {
  // The lambda runs once, at the first call; C++ makes static initialization thread-safe, so
  // concurrent first callers wait for it.
  static const std::vector<ControlSpec> kLayout = [] {
    std::vector<ControlSpec> layout;
    for (const Row& row : rows()) {
      // Every text, including an empty parent or font, goes through gbk; the numbers, kind, ticked
      // flag and events are taken as they are.
      layout.push_back({gbk(row.name), row.kind, gbk(row.parent), row.left, row.top, row.width,
                        row.height, gbk(row.caption), gbk(row.font), row.ticked, row.events});
    }
    return layout;
  }();
  return kLayout;
}

}  // namespace quill::collector
