// The rich-text log box: plain-text content in per-piece character formats, light text on
// a dark ground. Window thread only.
#pragma once

#include <QString>
#include <QTextEdit>

#include "platform/ui/window_api.h"

namespace quill::platform::ui {

QTextEdit* make_log_box(const QString& initial_text, QWidget* parent);

// Appends `text` at the end of the box in `format` and scrolls to the end. Works on a
// cursor of its own, so the user's caret and selection stay where they are.
void append_to_log_box(QTextEdit* box, const CharFormat& format, const QString& text);

}  // namespace quill::platform::ui
