// The one QApplication of a test process (offscreen), made on first use and kept.
#pragma once

#include <QApplication>

namespace quill::platform::ui {

inline QApplication& test_app() {
  static int argc = 1;
  static char name[] = "platform_ui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

}  // namespace quill::platform::ui
