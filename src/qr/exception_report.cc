/*
 * Builds the three-line GBK text for the module's error box, either from an ExceptionInfo or from
 * a placeholder record when use_given is 0. It then hands the text to the platform routine that
 * shows the box and ends the program.
 */
#include "qr/exception_report.h"

#include "platform/fatal.h"
#include "platform/gbk.h"

namespace quill::qr {

// A report is an error: the program ends with the same non-zero code as a run-time error.
constexpr int kReportExitCode = -1;

ExceptionInfo make_exception_info(const std::string& source, const std::string& method_name,
                                  const std::string& message) {
  return ExceptionInfo{source, method_name, message};
}

std::string exception_box_text(const ExceptionInfo& info, std::int32_t use_given) {
  static const std::string kNone = platform::gbk("无");
  static const std::string kSourceHead = platform::gbk("异常来源：[");
  static const std::string kMethodHead = platform::gbk("]\r\n方法名称：");
  static const std::string kMessageHead = platform::gbk("()\r\n异常信息：");
  const ExceptionInfo stand_by = make_exception_info(kNone, kNone, kNone);
  // Any non-zero use_given shows the caller's record; only 0 selects the "无" placeholder.
  const ExceptionInfo& shown = use_given == 0 ? stand_by : info;
  // For source GF256, method f and message m, the lines read 异常来源：[GF256], 方法名称：f() and 异常信息：m,
  // joined by CRLF.
  return kSourceHead + shown.exception_source + kMethodHead + shown.method_name + kMessageHead +
         shown.exception_message;
}

void report_exception(const ExceptionInfo& info, std::int32_t use_given) {
  static const std::string kTitle = platform::gbk("程序运行异常提示");
  platform::end_program_with_box(kTitle, exception_box_text(info, use_given), kReportExitCode);
}

}  // namespace quill::qr
