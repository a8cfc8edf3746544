/*
 * Tests the exception box. make_exception_info keeps copies of a source, a method name and a
 * message, and exception_box_text lays them out as three lines. report_exception shows that text
 * under the module title and ends the program with -1. FatalCapture keeps the process alive in
 * most tests, and the death test checks the real end.
 */
#include "qr/exception_report.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "fatal_capture.h"
#include "platform/fatal.h"
#include "platform/gbk.h"

namespace quill::qr {
namespace {

using platform::gbk;
using testing::FatalCapture;
using testing::module_box;

TEST(ExceptionReportTest, GivenRecordIsShownInThreeLines) {
  FatalCapture capture;
  const auto report = capture.expect_fatal([] {
    report_exception(
        make_exception_info(gbk("二维码类"), gbk("矩阵取值"), gbk("值异常，当前值为：2")), 1);
  });
  EXPECT_EQ(report.title, testing::module_box_title());
  EXPECT_EQ(report.text, module_box("二维码类", "矩阵取值", "值异常，当前值为：2"));
  EXPECT_EQ(report.exit_code, -1);
}

// With flag 0 the given record is ignored and every field shows "无".
TEST(ExceptionReportTest, UseGivenZeroShowsTheStandByRecord) {
  const ExceptionInfo ignored = make_exception_info("a", "b", "c");
  EXPECT_EQ(exception_box_text(ignored, 0), module_box("无", "无", "无"));
  // Any other flag value shows the given record.
  EXPECT_EQ(exception_box_text(ignored, 7), module_box("a", "b", "c"));
}

TEST(ExceptionReportTest, EmptyFieldsStayEmpty) {
  EXPECT_EQ(exception_box_text(make_exception_info("", "m", ""), 1), module_box("", "m", ""));
}

TEST(ExceptionReportTest, RecordHoldsCopiesOfTheCallersTexts) {
  std::string source = "s", method = "m", message = "x";
  const ExceptionInfo info = make_exception_info(source, method, message);
  source.clear();
  method.assign("changed");
  message.clear();
  EXPECT_EQ(info.exception_source, "s");
  EXPECT_EQ(info.method_name, "m");
  EXPECT_EQ(info.exception_message, "x");
}

// An exit code of -1 reaches the parent as 255, because exit statuses are taken modulo 256. The
// registered exit routine must run first, and its stderr line is matched.
TEST(ExceptionReportDeathTest, EndsWithMinusOneAfterTheExitRoutine) {
  EXPECT_EXIT(
      {
        platform::register_exit_routine([] { std::fputs("exit-routine-ran\n", stderr); });
        report_exception(ExceptionInfo{}, 0);
      },
      ::testing::ExitedWithCode(255), "exit-routine-ran");
}

}  // namespace
}  // namespace quill::qr
