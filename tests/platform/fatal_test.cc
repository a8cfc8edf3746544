/*
 * Tests how fatal runtime errors are reported. The fixture installs an interceptor that captures
 * the report, so each call throws FatalError and the report can be checked. Without an
 * interceptor, the process runs its exit routines and ends with -1.
 */
#include "platform/fatal.h"

#include <gtest/gtest.h>

#include "platform/gbk.h"

namespace quill::platform {
namespace {

class FatalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The report is captured here, and TearDown clears the interceptor so it cannot leak into
    // other tests.
    set_fatal_interceptor([this](const FatalReport& r) { seen_ = r; });
  }
  void TearDown() override { set_fatal_interceptor(nullptr); }
  FatalReport seen_;
};

TEST_F(FatalTest, NumberedRuntimeErrorBoxText) {
  EXPECT_THROW(fatal_runtime_error(1, runtime_error_message(1)), FatalError);
  EXPECT_EQ(seen_.title, gbk("错误"));
  EXPECT_EQ(seen_.text, gbk("运行时出错!\r\n\r\n错误代码：1\r\n\r\n错误信息：数组成员引用下标超出定义范围\r\n"));
  EXPECT_EQ(seen_.exit_code, -1);
}

TEST_F(FatalTest, UnnumberedErrorHasNoCodeLine) {
  EXPECT_THROW(fatal_runtime_error(0, gbk("不能整除于零")), FatalError);
  // Code 0 drops the error-code line from the text.
  EXPECT_EQ(seen_.text, gbk("运行时出错!\r\n\r\n错误信息：不能整除于零\r\n"));
}

TEST(FatalDeathTest, EndsWithMinusOneAfterTheExitRoutine) {
  // No interceptor is installed here, so the process really exits; status 255 is -1 truncated to
  // the eight-bit exit status.
  EXPECT_EXIT(
      {
        register_exit_routine([] { std::fputs("exit-routine-ran\n", stderr); });
        fatal_runtime_error(4, runtime_error_message(4));
      },
      ::testing::ExitedWithCode(255), "exit-routine-ran");
}

}  // namespace
}  // namespace quill::platform
