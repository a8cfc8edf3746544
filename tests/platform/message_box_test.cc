/*
 * Checks show_message_box in two modes: with a presenter installed, the call passes content, style
 * and title through it and returns the presenter's answer; with no presenter, the message and
 * title go to stderr and the call answers Ok.
 */
#include "platform/message_box.h"

#include <gtest/gtest.h>

#include "platform/gbk.h"

namespace quill::platform {
namespace {

TEST(MessageBox, PresenterGetsTaskModalStyleAndDefaultTitle) {
  std::string seen_content, seen_title;
  int seen_style = -1;
  set_message_box_presenter(
      [&](const std::string& content, int style, const std::string& title, void*) {
        seen_content = content;
        seen_style = style;
        seen_title = title;
        return kBoxResultYes;
      });
  EXPECT_EQ(show_message_box("hi", kBoxYesNo), kBoxResultYes);
  EXPECT_EQ(seen_content, "hi");
  // A style with no modality bit gets kBoxTaskModal added, while the later call shows that an
  // explicit kBoxSystemModal passes through unchanged.
  EXPECT_EQ(seen_style, kBoxYesNo | kBoxTaskModal);
  EXPECT_EQ(seen_title, gbk("信息："));
  show_message_box("x", kBoxIconError | kBoxSystemModal, gbk("错误"));
  EXPECT_EQ(seen_style, kBoxIconError | kBoxSystemModal);
  EXPECT_EQ(seen_title, gbk("错误"));
  // Clears the presenter so that later tests reach the terminal path.
  set_message_box_presenter(nullptr);
}

TEST(MessageBox, WithoutAWindowTheTerminalAnswersOk) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(show_message_box(gbk("请添加采集关键词！！！"), kBoxOkCancel, gbk("温馨提示:")),
            kBoxResultOk);
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("请添加采集关键词！！！"), std::string::npos);
  EXPECT_NE(printed.find("温馨提示:"), std::string::npos);
  pump_pending_messages();
  EXPECT_FALSE(input_waiting());
}

}  // namespace
}  // namespace quill::platform
