// Test helper: while a FatalCapture lives, a fatal end (run-time error box or the module's
// exception box) is recorded and thrown as FatalError instead of ending the process.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/fatal.h"
#include "platform/gbk.h"

namespace quill::qr::testing {

class FatalCapture {
 public:
  FatalCapture() {
    platform::set_fatal_interceptor([this](const platform::FatalReport& r) { last_ = r; });
  }
  ~FatalCapture() { platform::set_fatal_interceptor(nullptr); }
  FatalCapture(const FatalCapture&) = delete;
  FatalCapture& operator=(const FatalCapture&) = delete;

  // Runs f, which must end the program; returns the report it made.
  template <typename F>
  platform::FatalReport expect_fatal(F&& f) {
    last_.reset();
    EXPECT_THROW(f(), platform::FatalError);
    return last_.value_or(platform::FatalReport{"", "", 0});
  }

 private:
  std::optional<platform::FatalReport> last_;
};

// The module's exception box text for a given source, method and message (UTF-8 in).
inline std::string module_box(const std::string& source, const std::string& method,
                              const std::string& message) {
  return platform::gbk("异常来源：[" + source + "]\r\n方法名称：" + method + "()\r\n异常信息：" +
                       message);
}

inline const std::string& module_box_title() {
  static const std::string kTitle = platform::gbk("程序运行异常提示");
  return kTitle;
}

// True when the report is the run-time error box with this code.
inline bool is_runtime_error(const platform::FatalReport& report, int code) {
  return report.title == platform::gbk("错误") && report.exit_code == -1 &&
         report.text.find(platform::gbk("错误代码：") + std::to_string(code) + "\r\n") !=
             std::string::npos &&
         report.text.find(platform::runtime_error_message(code)) != std::string::npos;
}

}  // namespace quill::qr::testing
