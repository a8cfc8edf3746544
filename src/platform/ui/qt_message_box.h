// Modal message boxes over QMessageBox. Window thread only, except where a function says.
#pragma once

#include <QWidget>
#include <string>

#include "platform/ui/window_api.h"

namespace quill::platform::ui {

// Shows the box modal to `parent` (may be null) and returns the 0-based index of the chosen
// button, -1 when it was closed without one. No captions: one button "确定".
int show_modal_box(QWidget* parent, const MessageBoxRequest& request);

// Any thread: the test answerer when one is set, else the box shown on the window thread
// (the calling thread waits for it). Returns as show_modal_box.
int show_box_from_any_thread(const MessageBoxRequest& request);

// Any thread: the plain message box of platform/message_box.h. The buttons in the low 4
// bits of `style` and the icon in the next 4 become captions and an icon; returns the
// MessageBoxResult of the chosen button.
int show_styled_box(const std::string& content, int style, const std::string& title);

}  // namespace quill::platform::ui
