// The module's single error path: a misuse it detects (a number or index out of range, a side
// length of the wrong form, a cell value other than 0 and 1, a source that is no matrix, a
// logarithm or inverse of 0) is shown in a modal box titled "程序运行异常提示" naming the
// class, the method and the problem, and the program ends. Callers cannot catch the report.
// Any thread (in this program only the window thread runs module code).
#pragma once

#include <cstdint>
#include <string>

namespace quill::qr {

// Texts are GBK; every field may be empty.
struct ExceptionInfo {
  std::string exception_source;   // the reporting object's class_label
  std::string method_name;        // without parentheses
  std::string exception_message;  // with the offending value appended where there is one
};

ExceptionInfo make_exception_info(const std::string& source, const std::string& method_name,
                                  const std::string& message);

// The box text for a report: three lines, source in square brackets, method name with "()".
// With use_given 0 the given record is ignored and "无" stands in all three places.
std::string exception_box_text(const ExceptionInfo& info, std::int32_t use_given);

// Shows the box, runs the exit routine and ends the program with exit code -1.
[[noreturn]] void report_exception(const ExceptionInfo& info, std::int32_t use_given);

}  // namespace quill::qr
