// The program's own window on the Qt kit: the layout built into widgets, the handlers on
// real controls, and the log fed from several threads.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <atomic>
#include <thread>

#include "collector/log_writer.h"
#include "collector/main_window.h"
#include "collector/program.h"
#include "collector/window_layout.h"
#include "platform/fatal.h"
#include "platform/gbk.h"
#include "platform/message_box.h"
#include "platform/thread_stop.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/qt_ui_kit.h"
#include "platform/ui/qt_window.h"
#include "qt_test_app.h"

namespace quill::platform::ui {
namespace {

using collector::control_names;
using collector::main_window_handlers;
using collector::main_window_layout;

// Maps each control kind to the Qt class the kit should create; the main window and the skin
// object are both plain QWidgets, and the empty string after the switch makes an unknown kind fail
// the comparison.
const char* expected_class(ControlKind kind) {
  switch (kind) {
    case ControlKind::kMainWindow:
      return "QWidget";
    case ControlKind::kSkinObject:
      return "QWidget";
    case ControlKind::kButton:
      return "QPushButton";
    case ControlKind::kTabControl:
      return "QTabWidget";
    case ControlKind::kGroupBox:
      return "QGroupBox";
    case ControlKind::kCheckBox:
      return "QCheckBox";
    case ControlKind::kEditBox:
      return "QLineEdit";
    case ControlKind::kMultiLineEditBox:
      return "QPlainTextEdit";
    case ControlKind::kLabel:
      return "QLabel";
    case ControlKind::kRichEditBox:
      return "QTextEdit";
  }
  return "";
}

class MainWindowQtTest : public ::testing::Test {
 protected:
  // The Qt application must exist before the kit builds widgets; load_window returns the base
  // Window, and the dynamic_cast yields null if the kit built another type, which stops the test
  // at the assert.
  void SetUp() override {
    test_app();
    kit_ = make_qt_ui_kit();
    std::unique_ptr<Window> window =
        kit_->load_window(main_window_layout(), main_window_handlers());
    window_.reset(dynamic_cast<QtWindow*>(window.release()));
    ASSERT_NE(window_, nullptr);
  }
  // Unhooks the log box and the answerer before the window is destroyed, so no global still points
  // at its widgets; the window goes before the kit that made it.
  void TearDown() override {
    collector::set_main_log_box({});
    set_message_box_answerer(nullptr);
    window_.reset();
    kit_.reset();
  }

  QTextEdit* log_box() {
    return qobject_cast<QTextEdit*>(window_->widget(control_names().log_box));
  }

  std::unique_ptr<UiKit> kit_;
  std::unique_ptr<QtWindow> window_;
};

TEST_F(MainWindowQtTest, EveryControlExistsAsItsRowSays) {
  for (const ControlSpec& row : main_window_layout()) {
    SCOPED_TRACE(gbk_to_utf8(row.name));
    // Widgets are looked up by the row name, which also becomes their Qt objectName.
    QWidget* widget = window_->widget(row.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->objectName(), to_qstring(row.name));
    EXPECT_STREQ(widget->metaObject()->className(), expected_class(row.kind));
    // The main window is top-level, so its position and size are checked on their own; every other
    // control sits in its parent's content widget at the row's rectangle.
    if (row.kind == ControlKind::kMainWindow) {
      EXPECT_EQ(widget->pos(), QPoint(row.left, row.top));
      EXPECT_EQ(widget->size(), QSize(row.width, row.height));
      EXPECT_EQ(window_->caption(row.name), row.caption);
      continue;
    }
    EXPECT_EQ(widget->parentWidget(), window_->content_widget(row.parent));
    EXPECT_EQ(widget->geometry(), QRect(row.left, row.top, row.width, row.height));
    if (!row.font.empty()) {
      EXPECT_EQ(widget->font().family(), to_qstring(row.font));
    }
    switch (row.kind) {
      case ControlKind::kEditBox:
      case ControlKind::kMultiLineEditBox:
        EXPECT_EQ(window_->text(row.name), row.caption);
        break;
      case ControlKind::kRichEditBox:  // the banner follows the layout's content
        EXPECT_EQ(window_->text(row.name).substr(0, row.caption.size()), row.caption);
        break;
      case ControlKind::kCheckBox:
        // For a check box, both the tick state and, by falling through, the caption are checked.
        EXPECT_EQ(window_->ticked(row.name), row.ticked);
        [[fallthrough]];
      default:
        EXPECT_EQ(window_->caption(row.name), row.caption);
    }
  }
}

TEST_F(MainWindowQtTest, TheBannerIsInTheLogBoxInGreenBold) {
  const std::string text = window_->text(control_names().log_box);
  EXPECT_NE(text.find(gbk("一个关键字可采集上万篇文章！")), std::string::npos);
  QTextCursor cursor(log_box()->document());
  cursor.movePosition(QTextCursor::End);
  cursor.movePosition(QTextCursor::PreviousCharacter);  // inside the "=" line
  // The expected colour is pure green (red 0, green 255, blue 0); the note label's ARGB 0xFF000000
  // is opaque black.
  EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(0, 0xFF, 0));
  EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);
  EXPECT_EQ(window_->argb_colour(control_names().note_label), 0xFF000000u);
}

TEST_F(MainWindowQtTest, ClickingAFeatureBoxShowsItsNoticeAndUnticksIt) {
  std::vector<MessageBoxRequest> seen;
  // The answerer records each request and answers 0, so the handler's notice returns at once
  // without showing a real dialog.
  set_message_box_answerer([&](const MessageBoxRequest& r) {
    seen.push_back(r);
    return 0;
  });
  auto* box = qobject_cast<QCheckBox*>(window_->widget(control_names().word_library_box));
  box->click();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, gbk("温馨提示:"));
  // After its notice, the handler unticks the box again, so a click leaves it unchecked.
  EXPECT_FALSE(box->isChecked());

  qobject_cast<QPushButton*>(window_->widget(control_names().show_log_button))->click();
  EXPECT_EQ(window_->size(), (WindowSize{1009, 369}));
}

TEST_F(MainWindowQtTest, WindowThreadAndWorkersLogTogetherWithoutWaitingOnEachOther) {
  collector::set_main_log_box({window_.get(), control_names().log_box});
  const int before = log_box()->document()->blockCount();
  constexpr int kWorkers = 4;
  constexpr int kLines = 100;
  std::atomic<int> done{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kLines; ++i) collector::append_log("w" + std::to_string(w));
      ++done;
    });
  }
  // The window thread logs and processes its events while the workers log.
  int own = 0;
  // Events keep being processed inside the loop, so lines queued by the workers can reach the box
  // while the window thread adds its own lines; own counts the window thread's lines.
  while (done < kWorkers) {
    collector::append_log("window", collector::kColourWhite);
    ++own;
    QCoreApplication::processEvents();
  }
  for (auto& worker : workers) worker.join();
  // A final processEvents drains the lines queued after the loop ended, so each of the 400 worker
  // lines and every window line must appear as its own block.
  QCoreApplication::processEvents();
  EXPECT_EQ(log_box()->document()->blockCount() - before, kWorkers * kLines + own);
}

TEST_F(MainWindowQtTest, LinesGoAtTheEndWhateverTheUserSelected) {
  collector::set_main_log_box({window_.get(), control_names().log_box});
  QTextCursor selection(log_box()->document());
  selection.setPosition(0);
  // Selects the first nine characters, so the test can check that appending neither moves nor
  // replaces the user's selection.
  selection.setPosition(9, QTextCursor::KeepAnchor);
  log_box()->setTextCursor(selection);
  const QString selected = log_box()->textCursor().selectedText();
  collector::append_log("last line");
  QCoreApplication::processEvents();
  EXPECT_EQ(log_box()->textCursor().selectedText(), selected);
  EXPECT_TRUE(log_box()->toPlainText().endsWith("last line\n"));
}

TEST_F(MainWindowQtTest, SavesThePicture) {
  const std::string path = ::testing::TempDir() + "quill_main_window.png";
  EXPECT_TRUE(save_window_picture(*window_, path));
}

// The whole program on the real kit: the window opens with its banner, closing it ends the
// loop, and the exit routine then frees the globals.
TEST(RunProgramQtTest, ClosingTheWindowBeforeAnyStartEndsTheProgramCleanly) {
  test_app();
  auto kit = make_qt_ui_kit();
  std::string log_text;
  // A zero-delay timer fires once the event loop inside run_program is running; it copies the
  // visible main window's log text and closes that window, and the test expects this to end the
  // loop with 0.
  QTimer::singleShot(0, [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == QString::fromUtf8("窗口") && top->isVisible()) {
        auto* log = top->findChild<QTextEdit*>(QString::fromUtf8("日志"));
        if (log != nullptr) log_text = from_qstring(log->toPlainText());
        top->close();
      }
    }
  });
  EXPECT_EQ(collector::run_program(*kit), 0);
  EXPECT_NE(log_text.find(gbk("可以整篇采集，也可以分段组合文章!")), std::string::npos);
  // Running the exit routine after the loop sets the closing flag; the last two lines reset that
  // global state for later tests.
  run_exit_routine();
  EXPECT_TRUE(program_closing());
  register_exit_routine(nullptr);
  set_program_closing(false);
}

// The kit shows the program's boxes once the window exists: the fatal box, then the end.
TEST(MainWindowQtDeathTest, FatalBoxesGoThroughTheKit) {
  // The threadsafe style re-runs the test binary for the death test instead of forking a process
  // that has Qt running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        test_app();
        auto kit = make_qt_ui_kit();
        auto window = kit->load_window(main_window_layout(), main_window_handlers());
        set_message_box_answerer([](const MessageBoxRequest& r) {
          // Prints each box title to stderr; the test expects the plain box's default title, then
          // the error title from fatal_runtime_error, and then exit code 255.
          std::fprintf(stderr, "box:%s\n", gbk_to_utf8(r.title).c_str());
          return 0;
        });
        EXPECT_EQ(show_message_box("x", kBoxYesNo), kBoxResultYes);
        fatal_runtime_error(4, runtime_error_message(4));
      },
      ::testing::ExitedWithCode(255), "box:信息：\nbox:错误");
}

}  // namespace
}  // namespace quill::platform::ui
