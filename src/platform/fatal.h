// The program's one way to end on a fatal error: a box with a title and a text, then the
// registered exit routine, then the end of the process with an exit code.
//
// Until the window exists the box is written to the terminal; the UI layer installs a
// presenter that shows a modal message box instead. Tests install an interceptor: the
// report is handed to it and a FatalError is thrown instead of ending the process.
// Safe to call from any thread.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace quill::platform {

// Texts are GBK.
struct FatalReport {
  std::string title;
  std::string text;
  int exit_code = -1;
};

// Thrown by end_program_with_box while a test interceptor is installed.
class FatalError : public std::runtime_error {
 public:
  explicit FatalError(FatalReport report);
  const FatalReport& report() const { return report_; }

 private:
  FatalReport report_;
};

// The exit routine runs once: at the normal end of the program or before a fatal end.
void register_exit_routine(std::function<void()> routine);
void run_exit_routine();

using BoxPresenter = std::function<void(const std::string& title, const std::string& text)>;
// Installed by the UI layer once the window exists; an empty presenter restores the terminal.
void set_fatal_box_presenter(BoxPresenter presenter);

using FatalInterceptor = std::function<void(const FatalReport&)>;
// For tests: while set, a fatal end calls it and throws FatalError; nothing else happens.
void set_fatal_interceptor(FatalInterceptor interceptor);

// Shows the box, runs the exit routine and ends the process with `exit_code`.
[[noreturn]] void end_program_with_box(const std::string& title, const std::string& text,
                                       int exit_code);

// The run-time error box titled "错误": "运行时出错!", the code line for numbered errors
// (code > 0), the message; then the program ends with exit code -1.
[[noreturn]] void fatal_runtime_error(int code, const std::string& message);

// The numbered run-time errors the program can meet.
enum RuntimeErrorCode : int {
  kErrorIndexAboveCount = 1,
  kErrorDimensionMismatch = 3,
  kErrorIndexBelowOne = 4,
  kErrorBadRedimension = 10,
};
// Their messages (GBK).
const std::string& runtime_error_message(int code);

}  // namespace quill::platform
