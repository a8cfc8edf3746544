/*
 * Routes modal boxes to the installed presenter, or, when none is installed, writes them to stderr
 * in UTF-8 and answers OK. The presenter is copied under its mutex and called outside it, so a box
 * left open never holds the lock and another thread may replace the presenter meanwhile.
 */
#include "platform/message_box.h"

#include <cstdio>
#include <mutex>

#include "platform/gbk.h"

namespace quill::platform {
namespace {

std::mutex& presenter_mu() {
  // Never destroyed: threads and exit routines may use it during static teardown.
  static std::mutex& mu = *new std::mutex;
  return mu;
}

MessageBoxPresenter& presenter() {
  static MessageBoxPresenter* p = new MessageBoxPresenter;  // outlives static teardown
  return *p;
}

}  // namespace

void set_message_box_presenter(MessageBoxPresenter p) {
  std::scoped_lock lock(presenter_mu());
  presenter() = std::move(p);
}

const std::string& default_message_box_title() {
  static const std::string& kTitle = *new std::string(gbk("信息："));
  return kTitle;
}

int show_message_box(const std::string& content, int style, const std::string& title, void* owner) {
  // Example: kBoxOkCancel | kBoxIconWarning (0x31) becomes 0x2031, while 0x1031 is left as it is.
  if ((style & kBoxSystemModal) == 0) style |= kBoxTaskModal;
  MessageBoxPresenter p;
  {
    std::scoped_lock lock(presenter_mu());
    p = presenter();
  }
  // An empty std::function means no presenter, so the terminal path is taken.
  if (p) return p(content, style, title, owner);
  std::fprintf(stderr, "[%s] %s\n", gbk_to_utf8(title).c_str(), gbk_to_utf8(content).c_str());
  std::fflush(stderr);
  return kBoxResultOk;
}

void pump_pending_messages() {}

bool input_waiting() { return false; }

}  // namespace quill::platform
