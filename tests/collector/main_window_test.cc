/*
 * Checks the main window's static layout table and its handlers against a FakeWindow. The layout
 * must hold 30 rows with each parent before its children, no name twice, every bound handler
 * registered and every name in control_names present. Literal captions, fonts and default ticks
 * are pinned exactly. The startup banner, the log-pane toggle's sizes and the three check boxes
 * that decline a module are driven through the fake window and checked for what they leave behind.
 */
#include "collector/main_window.h"

#include <gtest/gtest.h>

#include <set>

#include "collector/window_layout.h"
#include "fake_window.h"
#include "platform/gbk.h"

namespace quill::collector {
namespace {

using platform::gbk;
using platform::gbk_to_utf8;
using platform::ui::ControlKind;

// seen grows in row order, so a row whose parent only comes later fails the parent check.
TEST(WindowLayoutTest, HoldsTheWindowsRowsInBuildableOrder) {
  const auto& layout = main_window_layout();
  ASSERT_EQ(layout.size(), 30u);
  std::set<std::string> seen;
  for (const auto& row : layout) {
    // Only the main window row may have an empty parent.
    if (row.kind == ControlKind::kMainWindow) {
      EXPECT_TRUE(row.parent.empty());
    } else {
      EXPECT_TRUE(seen.count(row.parent)) << gbk_to_utf8(row.name) << " before its parent";
    }
    // insert reports false for a name already seen, which flags duplicates.
    EXPECT_TRUE(seen.insert(row.name).second) << "twice: " << gbk_to_utf8(row.name);
    for (const auto& binding : row.events) {
      // Every handler name a row binds must be a key of main_window_handlers.
      EXPECT_TRUE(main_window_handlers().count(binding.handler)) << binding.handler;
    }
  }
  // Each named control the code refers to must exist somewhere in the layout.
  const auto& names = control_names();
  for (const std::string* name :
       {&names.window, &names.show_log_button, &names.keyword_box, &names.write_files_box,
        &names.database_box, &names.rewrite_box, &names.filter_contacts_box,
        &names.whole_article_box, &names.word_library_box, &names.min_article_box,
        &names.groups_box, &names.group_bytes_box, &names.thread_count_box, &names.interval_box,
        &names.start_button, &names.stop_button, &names.log_box, &names.note_label}) {
    EXPECT_TRUE(seen.count(*name)) << gbk_to_utf8(*name);
  }
}

TEST(WindowLayoutTest, KeepsTheLiteralTextsExactly) {
  // A linear search by GBK name. On a miss it records a failure and returns an empty ControlSpec,
  // so the later comparisons fail instead of reading past the table.
  const auto row = [](const char* name) {
    for (const auto& r : main_window_layout()) {
      if (r.name == gbk(name)) return r;
    }
    ADD_FAILURE() << name;
    return platform::ui::ControlSpec{};
  };
  EXPECT_EQ(row("窗口").caption, gbk("QuillmereTavo版 By:qq5730628"));
  EXPECT_EQ(row("分组框EX5").caption, gbk("指定关键词：(一行一个)   "));  // three blanks
  EXPECT_EQ(row("日志").caption, gbk("Quillmere软件 由QQ：5730628开发\r\n\r\n"));
  EXPECT_EQ(row("标签_说明").caption,
            gbk("一个关键词采集上万篇文章  QQ：5730628开发  接受任何软件定制  "));
  // Fonts differ per control, so both a 宋体 row and a 微软雅黑 row are pinned.
  EXPECT_EQ(row("编辑框_线程数").font, gbk("宋体"));
  EXPECT_EQ(row("选择夹_采集").font, gbk("微软雅黑"));
  // Two boxes start ticked and 不分段 starts unticked.
  EXPECT_TRUE(row("选择框_文章到本地").ticked);
  EXPECT_TRUE(row("选择框_过滤电话").ticked);
  EXPECT_FALSE(row("选择框_不分段").ticked);
}

TEST(MainWindowTest, BannerIsGreenBoldAndTheNoteLabelOpaqueBlack) {
  FakeWindow window;
  show_startup_banner(window);
  ASSERT_EQ(window.pieces.size(), 1u);
  const RichPiece& banner = window.pieces[0];
  EXPECT_EQ(banner.control, control_names().log_box);
  // 65280 is 0x00FF00, and effects 1 is the bold bit this test's name refers to.
  EXPECT_EQ(banner.format.colour, 65280u);
  EXPECT_EQ(banner.format.effects, 1);
  EXPECT_EQ(banner.format.size, 9);
  EXPECT_EQ(banner.format.font_name, gbk("微软雅黑"));
  // The banner is one piece: five CRLF-ended lines, then a rule of 36 '=' characters and a final
  // CRLF.
  EXPECT_EQ(banner.text, gbk("Quillmere由QQ：5730628开发\r\n软件可以设置一个或多个关键字采集\r\n"
                             "一个关键字可采集上万篇文章！\r\n如需要文章原创功能可联系定制！\r\n"
                             "可以整篇采集，也可以分段组合文章!\r\n") +
                             std::string(36, '=') + "\r\n");
  // The note label's colour is read back as ARGB, and full alpha makes it opaque.
  EXPECT_EQ(window.argb_colour(control_names().note_label), 0xFF000000u);
}

TEST(MainWindowTest, LogPaneToggleWidensAndComesBackTallerThanTheLayout) {
  FakeWindow window;
  const auto& names = control_names();
  // Opening the pane widens the window from 484×392 to 1009×369, hides the note label and renames
  // the button.
  EXPECT_EQ(window.size(), (platform::ui::WindowSize{484, 392}));
  toggle_log_pane(window);
  EXPECT_EQ(window.size(), (platform::ui::WindowSize{1009, 369}));
  EXPECT_FALSE(window.shown(names.note_label));
  EXPECT_EQ(window.caption(names.show_log_button), gbk("关闭日志"));
  toggle_log_pane(window);
  // Closing it returns to width 484 but a height of 402, ten pixels taller than the layout's 392.
  EXPECT_EQ(window.size(), (platform::ui::WindowSize{484, 402}));
  EXPECT_TRUE(window.shown(names.note_label));
  EXPECT_EQ(window.caption(names.show_log_button), gbk("显示日志"));
}

// Each decline handler opens one box titled 温馨提示: with its own text and a single 关闭 button. The
// box is still ticked while the box is open and unticked only after it closes.
TEST(MainWindowTest, FeatureCheckBoxesShowTheirNoticeAndEndUnticked) {
  struct Case {
    const char* handler;
    const std::string* box;
    const char* message;
  };
  const auto& names = control_names();
  const Case cases[] = {
      {kDeclineRewriteModule, &names.rewrite_box,
       "Tavo版未写入分词原创模块\r\n分词原创出来的文章可读性和逻辑性超强\r\n如需要可联系QQ:"
       "5730628！！"},
      {kDeclineWordLibraryModule, &names.word_library_box,
       "Tavo版未写入云词库模块\r\n云词库功能可以按照各个行业文章进行分词原创生成\r\n生成的就是"
       "一篇原创文章\r\n如需要可以联系QQ:5730628！！"},
      {kDeclineDatabaseModule, &names.database_box,
       "Tavo版未写入入库模块，文章可以写入任何类型数据库调用！"},
  };
  for (const Case& c : cases) {
    FakeWindow window;
    window.set_ticked(*c.box, true);  // the user's click ticked it
    // at() throws on an unregistered handler name, which fails the case outright.
    main_window_handlers().at(c.handler)(window);
    ASSERT_EQ(window.boxes.size(), 1u) << c.handler;
    EXPECT_EQ(window.boxes[0].title, gbk("温馨提示:"));
    EXPECT_EQ(window.boxes[0].message, gbk(c.message));
    EXPECT_EQ(window.boxes[0].buttons, std::vector<std::string>{gbk("关闭")});
    EXPECT_TRUE(window.ticked_while_box_open[0].at(*c.box)) << "unticked only after the box";
    EXPECT_FALSE(window.ticked(*c.box)) << c.handler;
  }
}

}  // namespace
}  // namespace quill::collector
