// The UI kit over Qt Widgets, as main() and the tests reach it. This header holds no Qt
// types; the QApplication must exist before a kit is made, on the thread that made it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/window_api.h"

namespace quill::platform::ui {

// A kit over the running QApplication. Once a window is loaded the kit also shows the
// program's fatal-error boxes and its plain message boxes; destroying the kit puts the
// terminal back for them.
std::unique_ptr<UiKit> make_qt_ui_kit();

// For tests: while set, every modal box of the kit (notices, fatal-error and plain message
// boxes) is handed to `answerer` instead of being shown; its result is the index of the
// button "chosen". Any thread; the answerer runs on the thread that asked for the box.
using MessageBoxAnswerer = std::function<int(const MessageBoxRequest&)>;
void set_message_box_answerer(MessageBoxAnswerer answerer);
// The answerer in force (empty when none); used by the kit itself.
MessageBoxAnswerer message_box_answerer();

// Renders a window of this kit, as it is now, into a PNG file. False when `window` is not
// one of this kit's or the file cannot be written.
bool save_window_picture(const Window& window, const std::string& png_path);

}  // namespace quill::platform::ui
