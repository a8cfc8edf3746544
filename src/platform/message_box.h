// The modal message box and the calling thread's message processing.
//
// The window layer installs a presenter once the window exists; until then, and on a
// program without a window, the box is written to the terminal and answers OK (0).
// Texts are GBK. Safe from any thread; the presenter decides how it reaches the window.
#pragma once

#include <functional>
#include <string>

namespace quill::platform {

// Box styles: buttons in the low 4 bits, the icon in the next 4, modality above.
enum MessageBoxStyle : int {
  kBoxOk = 0x0,
  kBoxOkCancel = 0x1,
  kBoxAbortRetryIgnore = 0x2,
  kBoxYesNoCancel = 0x3,
  kBoxYesNo = 0x4,
  kBoxRetryCancel = 0x5,
  kBoxIconError = 0x10,
  kBoxIconQuestion = 0x20,
  kBoxIconWarning = 0x30,
  kBoxIconInformation = 0x40,
  kBoxSystemModal = 0x1000,
  kBoxTaskModal = 0x2000,
};

// The button that closed a box.
enum MessageBoxResult : int {
  kBoxResultOk = 0,
  kBoxResultCancel = 1,
  kBoxResultAbort = 2,
  kBoxResultRetry = 3,
  kBoxResultIgnore = 4,
  kBoxResultYes = 5,
  kBoxResultNo = 6,
};

// content, style (task-modal added), title, owner window (opaque; may be null) -> result.
using MessageBoxPresenter = std::function<int(const std::string& content, int style,
                                              const std::string& title, void* owner)>;
// Installed by the window layer; an empty presenter restores the terminal box.
void set_message_box_presenter(MessageBoxPresenter presenter);

// "信息：" in GBK, the default title.
const std::string& default_message_box_title();

// Shows a modal box and returns the button that closed it (MessageBoxResult). kBoxTaskModal
// is added to the style unless kBoxSystemModal is in it. A number as content is converted
// by the caller (convert_to_text).
int show_message_box(const std::string& content, int style = kBoxOk,
                     const std::string& title = default_message_box_title(), void* owner = nullptr);

// Linux threads have no message queue: there is nothing to dispatch, so this returns at
// once. Kept so that the loops that called it keep their shape.
void pump_pending_messages();

// Whether mouse or keyboard input waits in the calling thread's queue: never, here.
bool input_waiting();

}  // namespace quill::platform
