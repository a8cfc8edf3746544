#include "platform/ui/qt_message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <mutex>

#include "platform/gbk.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/qt_ui_kit.h"

namespace quill::platform::ui {
namespace {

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

MessageBoxAnswerer message_box_answerer() {
  std::scoped_lock lock(answerer_mutex());
  return answerer_slot();
}

int show_modal_box(QWidget* parent, const MessageBoxRequest& request) {
  static const std::string kOk = gbk("确定");
  QMessageBox box(parent);
  box.setWindowTitle(to_qstring(request.title));
  box.setText(to_qstring_lines(request.message));
  std::vector<QPushButton*> buttons;
  if (request.buttons.empty()) {
    buttons.push_back(box.addButton(to_qstring(kOk), QMessageBox::AcceptRole));
  } else {
    for (const auto& caption : request.buttons) {
      buttons.push_back(box.addButton(to_qstring(caption), QMessageBox::AcceptRole));
    }
  }
  box.setDefaultButton(buttons.front());
  box.exec();
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
  }
  return -1;
}

int show_box_from_any_thread(const MessageBoxRequest& request) {
  if (MessageBoxAnswerer answerer = message_box_answerer()) return answerer(request);
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return -1;
  if (QThread::currentThread() == app->thread()) return show_modal_box(nullptr, request);
  int result = -1;
  QMetaObject::invokeMethod(
      app, [&result, &request] { result = show_modal_box(nullptr, request); },
      Qt::BlockingQueuedConnection);
  return result;
}

}  // namespace quill::platform::ui
