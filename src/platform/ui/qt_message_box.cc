/*
 * Shows modal message boxes and maps them to button indices or message-box results. show_modal_box
 * builds and runs one QMessageBox; show_box_from_any_thread first asks the test answerer, which is
 * kept in a mutex-guarded static slot, and otherwise moves the box onto the application's thread.
 * show_styled_box turns a style word into captions and an icon, goes through
 * show_box_from_any_thread, and turns the chosen index back into a result code.
 */
#include "platform/ui/qt_message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <mutex>

#include "platform/gbk.h"
#include "platform/message_box.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/qt_ui_kit.h"

namespace quill::platform::ui {
namespace {

// Function-local statics are built on first use, so the slot and its mutex exist before any thread
// touches them.
std::mutex& answerer_mutex() {
  static std::mutex mu;
  return mu;
}

MessageBoxAnswerer& answerer_slot() {
  static MessageBoxAnswerer answerer;
  return answerer;
}

}  // namespace

void set_message_box_answerer(MessageBoxAnswerer answerer) {
  std::scoped_lock lock(answerer_mutex());
  answerer_slot() = std::move(answerer);
}

// Returns a copy made under the lock, so the caller runs the answerer after the lock is released
// and a concurrent set does not change the answerer it holds.
MessageBoxAnswerer message_box_answerer() {
  std::scoped_lock lock(answerer_mutex());
  return answerer_slot();
}

int show_modal_box(QWidget* parent, const MessageBoxRequest& request) {
  // The caption is GBK like every other caption, so it goes through the same to_qstring path as
  // the request's own buttons.
  static const std::string kOk = gbk("确定");
  QMessageBox box(parent);
  box.setWindowTitle(to_qstring(request.title));
  box.setText(to_qstring_lines(request.message));
  switch (request.icon) {
    case BoxIcon::kNone:
      break;
    case BoxIcon::kError:
      box.setIcon(QMessageBox::Critical);
      break;
    case BoxIcon::kQuestion:
      box.setIcon(QMessageBox::Question);
      break;
    case BoxIcon::kWarning:
      box.setIcon(QMessageBox::Warning);
      break;
    case BoxIcon::kInformation:
      box.setIcon(QMessageBox::Information);
      break;
  }
  std::vector<QPushButton*> buttons;
  if (request.buttons.empty()) {
    // Every button takes the accept role; the index of the clicked button, not its role, is what
    // the caller gets back.
    buttons.push_back(box.addButton(to_qstring(kOk), QMessageBox::AcceptRole));
  } else {
    for (const auto& caption : request.buttons) {
      buttons.push_back(box.addButton(to_qstring(caption), QMessageBox::AcceptRole));
    }
  }
  box.setDefaultButton(buttons.front());
  box.exec();
  for (size_t i = 0; i < buttons.size(); ++i) {
    // The clicked button is matched against the buttons of this request; when none of them
    // matches, the loop falls through to -1.
    if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
  }
  return -1;
}

int show_box_from_any_thread(const MessageBoxRequest& request) {
  if (MessageBoxAnswerer answerer = message_box_answerer()) return answerer(request);
  QCoreApplication* app = QCoreApplication::instance();
  // With no application object there is no event loop to show a box in, so the call reports no
  // button.
  if (app == nullptr) return -1;
  if (QThread::currentThread() == app->thread()) return show_modal_box(nullptr, request);
  int result = -1;
  // BlockingQueuedConnection keeps the calling thread waiting until the lambda has run on the
  // application's thread, which is why capturing `result` and `request` by reference is sound
  // here.
  QMetaObject::invokeMethod(
      app, [&result, &request] { result = show_modal_box(nullptr, request); },
      Qt::BlockingQueuedConnection);
  return result;
}

int show_styled_box(const std::string& content, int style, const std::string& title) {
  struct Button {
    const char* caption;
    int result;
  };
  static const std::vector<std::vector<Button>> kButtonSets = {
      {{"确定", kBoxResultOk}},
      {{"确定", kBoxResultOk}, {"取消", kBoxResultCancel}},
      {{"中止", kBoxResultAbort}, {"重试", kBoxResultRetry}, {"忽略", kBoxResultIgnore}},
      {{"是", kBoxResultYes}, {"否", kBoxResultNo}, {"取消", kBoxResultCancel}},
      {{"是", kBoxResultYes}, {"否", kBoxResultNo}},
      {{"重试", kBoxResultRetry}, {"取消", kBoxResultCancel}},
  };
  // Example: style 3 picks the Yes/No/Cancel set; a set number of 6 to 15 is past the table and
  // falls back to set 0, the single OK button.
  const size_t set = static_cast<size_t>(style & 0xF);
  const std::vector<Button>& buttons = kButtonSets[set < kButtonSets.size() ? set : 0];
  MessageBoxRequest request{title, content, {}, BoxIcon::kNone};
  for (const Button& button : buttons) request.buttons.push_back(gbk(button.caption));
  // Icon bits that match none of the four constants leave the icon at kNone.
  switch (style & 0xF0) {
    case kBoxIconError:
      request.icon = BoxIcon::kError;
      break;
    case kBoxIconQuestion:
      request.icon = BoxIcon::kQuestion;
      break;
    case kBoxIconWarning:
      request.icon = BoxIcon::kWarning;
      break;
    case kBoxIconInformation:
      request.icon = BoxIcon::kInformation;
      break;
  }
  const int chosen = show_box_from_any_thread(request);
  if (chosen >= 0 && static_cast<size_t>(chosen) < buttons.size()) return buttons[chosen].result;
  // Closed without a button: Cancel where the box has one, else its first button.
  for (const Button& button : buttons) {
    if (button.result == kBoxResultCancel) return kBoxResultCancel;
  }
  // Example: a Yes/No box (set 4) closed without a button has no Cancel, so it returns
  // kBoxResultYes.
  return buttons.front().result;
}

}  // namespace quill::platform::ui
