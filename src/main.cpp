// The platform's start: the Qt application object on this (the window) thread, then the
// program's entry routine, then its exit routine.
#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "collector/command_line.h"
#include "collector/program.h"
#include "collector/program_threads.h"
#include "platform/fatal.h"
#include "platform/ui/qt_ui_kit.h"

int main(int argc, char** argv) {
  // Our options are read before Qt sees the arguments, so a bad one ends the program before
  // any window opens.
  if (const std::optional<int> code =
          quill::collector::handle_command_line(argc, argv, std::cout, std::cerr)) {
    return *code;
  }
  QApplication app(argc, argv);
  std::unique_ptr<quill::platform::ui::UiKit> kit = quill::platform::ui::make_qt_ui_kit();
  const int code = quill::collector::run_program(*kit);
  quill::platform::run_exit_routine();
  kit.reset();
  // A thread that outlived the exit routine's wait must not meet the static teardown.
  if (quill::collector::running_program_threads() > 0) std::_Exit(code);
  return code;
}
