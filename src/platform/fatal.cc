/*
 * Holds the process-wide exit routine, box presenter and test interceptor in one never-destroyed
 * State behind a mutex, and ends the program on fatal errors. Each entry point copies what it
 * needs under the lock and calls it after the lock is released. A routine can therefore call back
 * into these functions without deadlocking on the non-recursive mutex. run_exit_routine marks
 * itself done before it runs, so among several callers only the first runs it.
 */
#include "platform/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/gbk.h"

namespace quill::platform {
namespace {

struct State {
  std::mutex mu;
  std::function<void()> exit_routine;
  bool exit_routine_ran = false;
  BoxPresenter presenter;
  FatalInterceptor interceptor;
};

State& state() {
  static State* s = new State;  // never destroyed: a fatal end may come during static teardown
  return *s;
}

}  // namespace

// what() carries the text converted to UTF-8, while report() keeps the GBK original.
FatalError::FatalError(FatalReport report)
    : std::runtime_error(gbk_to_utf8(report.text)), report_(std::move(report)) {}

void register_exit_routine(std::function<void()> routine) {
  std::scoped_lock lock(state().mu);
  state().exit_routine = std::move(routine);
  // Registering again re-arms the routine, even after an earlier one has run.
  state().exit_routine_ran = false;
}

void run_exit_routine() {
  std::function<void()> routine;
  {
    std::scoped_lock lock(state().mu);
    if (state().exit_routine_ran) return;
    state().exit_routine_ran = true;
    routine = state().exit_routine;
  }
  if (routine) routine();
}

void set_fatal_box_presenter(BoxPresenter presenter) {
  std::scoped_lock lock(state().mu);
  state().presenter = std::move(presenter);
}

void set_fatal_interceptor(FatalInterceptor interceptor) {
  std::scoped_lock lock(state().mu);
  state().interceptor = std::move(interceptor);
}

void end_program_with_box(const std::string& title, const std::string& text, int exit_code) {
  FatalInterceptor interceptor;
  BoxPresenter presenter;
  {
    std::scoped_lock lock(state().mu);
    interceptor = state().interceptor;
    presenter = state().presenter;
  }
  FatalReport report{title, text, exit_code};
  if (interceptor) {
    interceptor(report);
    // With an interceptor set, neither the box nor the exit routine runs, and control continues
    // through the exception.
    throw FatalError(std::move(report));
  }
  if (presenter) {
    presenter(title, text);
  } else {
    std::fprintf(stderr, "%s\n%s\n", gbk_to_utf8(title).c_str(), gbk_to_utf8(text).c_str());
    std::fflush(stderr);
  }
  // Runs after the box is shown or written. A second fatal end from within the exit routine finds
  // the flag already set and skips it.
  run_exit_routine();
  // Other threads may still run: end without static destructors pulling objects from under them.
  std::_Exit(exit_code);
}

const std::string& runtime_error_message(int code) {
  // Never destroyed: threads and exit routines may use it during static teardown.
  static const std::string& k1 = *new std::string(gbk("数组成员引用下标超出定义范围"));
  static const std::string& k3 =
      *new std::string(gbk("引用数组成员时维数不为1且不等于该数组目前所具有的维数"));
  static const std::string& k4 = *new std::string(gbk("数组成员引用下标必须大于等于1"));
  static const std::string& k10 =
      *new std::string(gbk("“重定义数组”命令的数组维定义参数值必须大于零或单维时大于等于零"));
  static const std::string& kNone = *new std::string;
  switch (code) {
    case kErrorIndexAboveCount: return k1;
    case kErrorDimensionMismatch: return k3;
    case kErrorIndexBelowOne: return k4;
    case kErrorBadRedimension: return k10;
    // Codes other than the four listed get the empty string.
    default: return kNone;
  }
}

void fatal_runtime_error(int code, const std::string& message) {
  static const std::string& kTitle = *new std::string(gbk("错误"));
  static const std::string& kHead = *new std::string(gbk("运行时出错!\r\n\r\n"));
  static const std::string& kCode = *new std::string(gbk("错误代码："));
  static const std::string& kMessage = *new std::string(gbk("错误信息："));
  std::string text = kHead;
  // For code 0 or below the code line is left out. Code 3 adds the code label, "3" and a blank
  // line before the message.
  if (code > 0) text += kCode + std::to_string(code) + "\r\n\r\n";
  text += kMessage + message + "\r\n";
  end_program_with_box(kTitle, text, -1);
}

}  // namespace quill::platform
