/*
 * Builds windows from the ControlSpec list in sample_layout through QtWindow::load and checks the
 * Qt widgets it makes: their types, parents, places, fonts and values, the GBK text and CRLF
 * breaks of the property calls, which events reach the handlers, refusal of broken layouts,
 * rich-text appends, posted tasks, message boxes and saved pictures. The fixture's handlers each
 * append a word to events_, so a test checks dispatch by comparing that list. All tests share the
 * one offscreen QApplication from test_app.
 */
#include "platform/ui/qt_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <filesystem>
#include <thread>

#include "platform/gbk.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/qt_ui_kit.h"
#include "qt_test_app.h"

// Fontconfig keeps caches that LeakSanitizer reports as lost when the process ends; they are
// the library's, made once per process, and not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace quill::platform::ui {
namespace {

using K = ControlKind;

// A small layout with one control of every kind.
std::vector<ControlSpec> sample_layout() {
  // Each record gives, in order, the name, kind, parent name, x, y, width, height, caption, font,
  // tick state and event bindings. The main window comes first with an empty parent, and its GBK
  // name is repeated as the parent of the controls placed on it. RefusesLayoutsItCannotBuild edits
  // records by position: 0 must stay the main window, 5 the edit box and 8 the button.
  return {
      {gbk("主"),
       K::kMainWindow,
       "",
       10,
       20,
       400,
       300,
       gbk("标题"),
       "",
       false,
       {{UiEvent::kCreated, "created"}, {UiEvent::kWillBeDestroyed, "closing"}}},
      {"skin", K::kSkinObject, gbk("主"), 0, 0, 48, 48, "", "", false, {}},
      {"tabs", K::kTabControl, gbk("主"), 5, 30, 300, 200, gbk("页"), gbk("微软雅黑"), false, {}},
      {"group", K::kGroupBox, "tabs", 4, 6, 200, 150, gbk("组："), gbk("微软雅黑"), false, {}},
      {"check",
       K::kCheckBox,
       "group",
       3,
       20,
       80,
       24,
       gbk("勾"),
       gbk("微软雅黑"),
       true,
       {{UiEvent::kClick, "clicked"}}},
      {"edit", K::kEditBox, "group", 3, 50, 60, 22, "300", gbk("宋体"), false, {}},
      {"lines", K::kMultiLineEditBox, "group", 3, 80, 100, 60, "a\r\nb", gbk("宋体"), false, {}},
      {"label", K::kLabel, gbk("主"), 5, 250, 200, 24, gbk("说明"), gbk("微软雅黑"), false, {}},
      {"button",
       K::kButton,
       gbk("主"),
       320,
       30,
       64,
       24,
       gbk("按"),
       "",
       false,
       {{UiEvent::kClick, "clicked"}}},
      {"log", K::kRichEditBox, gbk("主"), 410, 30, 300, 200, gbk("开始\r\n"), "", false, {}},
  };
}

class QtWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shared QApplication must exist before load makes any widget.
    test_app();
    // The keys are the handler names used in sample_layout's bindings; a binding to a name absent
    // here makes load return null. "created" reads the main window's caption, so it needs the
    // controls in place when it runs.
    handlers_ = {
        {"created", [this](Window& w) { events_.push_back("created:" + w.caption(gbk("主"))); }},
        {"closing", [this](Window&) { events_.push_back("closing"); }},
        {"clicked", [this](Window&) { events_.push_back("clicked"); }},
    };
  }
  // Keeps one test's answerer from answering the boxes of later tests, where
  // TheRealBoxIsModalAndReportsTheChosenButton needs the real modal box.
  void TearDown() override { set_message_box_answerer(nullptr); }

  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void; callers assert on the result themselves.
  std::unique_ptr<QtWindow> load() {
    auto window = QtWindow::load(sample_layout(), handlers_);
    EXPECT_NE(window, nullptr);
    return window;
  }

  EventHandlers handlers_;
  std::vector<std::string> events_;
};

TEST_F(QtWindowTest, BuildsEveryKindWithItsPlaceCaptionFontAndValue) {
  auto window = load();
  ASSERT_NE(window, nullptr);
  QWidget* frame = window->frame();
  EXPECT_EQ(frame->windowTitle(), QString::fromUtf8("标题"));
  EXPECT_EQ(frame->pos(), QPoint(10, 20));
  EXPECT_EQ(window->size(), (WindowSize{400, 300}));
  EXPECT_EQ(frame->objectName(), QString::fromUtf8("主"));

  auto* tabs = qobject_cast<QTabWidget*>(window->widget("tabs"));
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->count(), 1);
  EXPECT_EQ(tabs->tabText(0), QString::fromUtf8("页"));
  auto* group = qobject_cast<QGroupBox*>(window->widget("group"));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->parentWidget(), tabs->widget(0));  // children of a tab go on its page
  EXPECT_EQ(group->geometry(), QRect(4, 6, 200, 150));
  EXPECT_EQ(group->font().family(), QString::fromUtf8("微软雅黑"));

  auto* check = qobject_cast<QCheckBox*>(window->widget("check"));
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(check->isChecked());
  EXPECT_EQ(check->parentWidget(), group);
  auto* edit = qobject_cast<QLineEdit*>(window->widget("edit"));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text(), "300");
  EXPECT_EQ(edit->font().family(), QString::fromUtf8("宋体"));
  ASSERT_NE(qobject_cast<QPlainTextEdit*>(window->widget("lines")), nullptr);
  ASSERT_NE(qobject_cast<QLabel*>(window->widget("label")), nullptr);
  ASSERT_NE(qobject_cast<QPushButton*>(window->widget("button")), nullptr);
  ASSERT_NE(qobject_cast<QTextEdit*>(window->widget("log")), nullptr);
  // The skin object is made but kept hidden.
  EXPECT_TRUE(window->widget("skin")->isHidden());

  // The created handler ran during the load, with the controls in place.
  EXPECT_EQ(events_, std::vector<std::string>{"created:" + gbk("标题")});
}

// Strings pass both ways as GBK bytes with CRLF breaks; the round trip of the last text checks
// that an empty line and a trailing break survive.
TEST_F(QtWindowTest, ReadsAndWritesPropertiesInGbkWithWindowsLineBreaks) {
  auto window = load();
  EXPECT_EQ(window->text("lines"), "a\r\nb");
  EXPECT_EQ(window->text("edit"), "300");
  EXPECT_EQ(window->text("log"), gbk("开始\r\n"));
  window->set_text("lines", gbk("甲\r\n\r\n乙\r\n"));
  EXPECT_EQ(window->text("lines"), gbk("甲\r\n\r\n乙\r\n"));

  struct Case {
    const char* control;
    const char* caption;
  };
  // One case per kind with a caption: for the tab control it is the tab text, for the main window
  // the title.
  for (const Case& c : {Case{"button", "关闭日志"}, Case{"check", "勾选"}, Case{"label", "标"},
                        Case{"group", "组二"}, Case{"tabs", "新页"}, Case{"主", "新标题"}}) {
    const std::string name = gbk(c.control);
    window->set_caption(name, gbk(c.caption));
    EXPECT_EQ(window->caption(name), gbk(c.caption)) << c.control;
  }

  window->set_ticked("check", false);
  EXPECT_FALSE(window->ticked("check"));
  window->set_size(1009, 369);
  EXPECT_EQ(window->size(), (WindowSize{1009, 369}));
  window->set_shown("label", false);
  EXPECT_FALSE(window->shown("label"));
  window->set_shown("label", true);
  EXPECT_TRUE(window->shown("label"));

  // 0xFF000000 is opaque black in ARGB, so the label's WindowText colour must read back as black.
  window->set_argb_colour("label", 0xFF000000);
  EXPECT_EQ(window->argb_colour("label"), 0xFF000000u);
  auto* label = qobject_cast<QLabel*>(window->widget("label"));
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0, 0, 0));

  // Unknown names read as nothing and ignore writes.
  window->set_text("nothing", "x");
  EXPECT_EQ(window->text("nothing"), "");
  EXPECT_FALSE(window->ticked("nothing"));
  EXPECT_FALSE(window->shown("nothing"));
}

// Each real click runs "clicked" once; set_ticked changes the state without a click, so only two
// events appear.
TEST_F(QtWindowTest, ClicksRunTheBoundHandlerButSettingTheTickDoesNot) {
  auto window = load();
  events_.clear();
  qobject_cast<QPushButton*>(window->widget("button"))->click();
  qobject_cast<QCheckBox*>(window->widget("check"))->click();
  window->set_ticked("check", true);
  EXPECT_EQ(events_, (std::vector<std::string>{"clicked", "clicked"}));
}

// Closing the frame and then destroying the window both end it, yet "closing" must be recorded
// once.
TEST_F(QtWindowTest, ClosingRunsTheDestroyHandlerOnce) {
  auto window = load();
  events_.clear();
  window->frame()->close();
  window.reset();
  EXPECT_EQ(events_, std::vector<std::string>{"closing"});
}

// Three layouts load must refuse: a click bound to an unknown handler name, a parent name that
// matches no control, and a list without the main window first.
TEST_F(QtWindowTest, RefusesLayoutsItCannotBuild) {
  auto unbound = sample_layout();
  unbound[8].events = {{UiEvent::kClick, "no_such_handler"}};
  EXPECT_EQ(QtWindow::load(unbound, handlers_), nullptr);

  auto orphan = sample_layout();
  orphan[5].parent = "missing";
  EXPECT_EQ(QtWindow::load(orphan, handlers_), nullptr);

  auto headless = sample_layout();
  headless.erase(headless.begin());
  EXPECT_EQ(QtWindow::load(headless, handlers_), nullptr);
  EXPECT_TRUE(events_.empty());  // nothing was created
}

// The user's selection covers the first two characters while three formatted pieces are appended;
// the selection must stay as it was.
TEST_F(QtWindowTest, AppendsFormattedPiecesAtTheEndAndLeavesTheSelectionAlone) {
  auto window = load();
  auto* box = qobject_cast<QTextEdit*>(window->widget("log"));
  // The user selects "开始" and puts the caret inside the old text.
  QTextCursor selection(box->document());
  selection.setPosition(0);
  selection.setPosition(2, QTextCursor::KeepAnchor);
  box->setTextCursor(selection);

  // The fourth field holds effect bits, 1 giving bold and 4 underline, and the fifth a colour in
  // 0x00BBGGRR order; kAutomaticColour sets none.
  window->append_rich_text("log", {gbk("微软雅黑"), 9, 0, 1, 0x00FF00}, gbk("绿\r\n"));
  window->append_rich_text("log", {gbk("宋体"), 11, 0, 32 | 4, 0xFF0090}, "blue");
  window->append_rich_text("log", {gbk("宋体"), 11, 0, 0, kAutomaticColour}, "auto");

  // Document positions run 开 0, 始 1, break 2, 绿 3, break 4, "blue" 5 to 8 and "auto" 9 to 12,
  // hence format_at(3), (5) and (9) below.
  EXPECT_EQ(window->text("log"), gbk("开始\r\n绿\r\nblueauto"));
  EXPECT_EQ(box->textCursor().selectedText(), QString::fromUtf8("开始"));

  const auto format_at = [box](int position) {
    QTextCursor c(box->document());
    c.setPosition(position + 1);  // the format of the character before the cursor
    return c.charFormat();
  };
  const QTextCharFormat green = format_at(3);
  EXPECT_EQ(green.foreground().color(), QColor(0, 0xFF, 0));
  EXPECT_EQ(green.fontWeight(), QFont::Bold);
  EXPECT_EQ(green.fontPointSize(), 9);
  EXPECT_EQ(green.fontFamilies().toStringList(), QStringList{QString::fromUtf8("微软雅黑")});
  const QTextCharFormat blue = format_at(5);
  EXPECT_EQ(blue.foreground().color(), QColor(0x90, 0, 0xFF));  // 0x00BBGGRR
  EXPECT_NE(blue.fontWeight(), QFont::Bold);                    // 32 is above the effect bits
  EXPECT_TRUE(blue.fontUnderline());
  // kAutomaticColour leaves the "auto" piece without a foreground brush.
  EXPECT_FALSE(format_at(9).hasProperty(QTextFormat::ForegroundBrush));
}

// Each task pushes t * 1000 + i, so value / 1000 names the posting thread and value % 1000 its
// place in that thread's sequence of 50.
TEST_F(QtWindowTest, PostedTasksRunOnTheWindowThreadInOrder) {
  auto window = load();
  std::vector<int> order;
  std::vector<std::thread> threads;
  std::mutex mu;  // posts of all threads in one order, as a lock-holding caller would
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::scoped_lock lock(mu);
        window->post([&order, t, i] { order.push_back(t * 1000 + i); });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(order.empty());  // nothing ran on the posting threads
  // One processEvents on the main thread runs all 200 posted tasks.
  QCoreApplication::processEvents();
  ASSERT_EQ(order.size(), 200u);
  for (int t = 0; t < 4; ++t) {
    int last = -1;
    // Keeps only this thread's values; each must be one more than the last, starting at 0.
    for (int value : order) {
      if (value / 1000 != t) continue;
      EXPECT_EQ(value % 1000, last + 1);
      last = value % 1000;
    }
  }
}

// With an answerer set, message_box passes it the request instead of showing a box and returns its
// answer as the chosen button's index.
TEST_F(QtWindowTest, TheAnswererStandsInForTheModalBox) {
  auto window = load();
  std::vector<MessageBoxRequest> seen;
  set_message_box_answerer([&](const MessageBoxRequest& r) {
    seen.push_back(r);
    return 0;
  });
  EXPECT_EQ(window->message_box({gbk("温馨提示:"), gbk("消息"), {gbk("关闭")}}), 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, gbk("温馨提示:"));
  EXPECT_EQ(seen[0].buttons, std::vector<std::string>{gbk("关闭")});
}

// message_box blocks in the modal box's own event loop, so the zero-delay timer fires while the
// box is open; it clicks "否", the second of two buttons, and message_box must return 1.
TEST_F(QtWindowTest, TheRealBoxIsModalAndReportsTheChosenButton) {
  auto window = load();
  QString seen_title;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen_title = box->windowTitle();
    EXPECT_EQ(box->buttons().size(), 2);
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == QString::fromUtf8("否")) button->click();
    }
  });
  EXPECT_EQ(window->message_box({gbk("告警 :"), gbk("问"), {gbk("是"), gbk("否")}}), 1);
  EXPECT_EQ(seen_title, QString::fromUtf8("告警 :"));
}

// Any earlier file is removed first so the size check sees only this save; more than 100 bytes
// shows an image was written.
TEST_F(QtWindowTest, SavesAPicture) {
  auto window = load();
  const auto path = std::filesystem::temp_directory_path() / "quill_window_picture_test.png";
  std::filesystem::remove(path);
  ASSERT_TRUE(save_window_picture(*window, path.string()));
  EXPECT_GT(std::filesystem::file_size(path), 100u);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace quill::platform::ui
