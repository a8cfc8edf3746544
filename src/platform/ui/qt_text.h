// GBK texts at the Qt edge. Windows-style "\r\n" line breaks become Qt's "\n" on the way
// in and come back as "\r\n". Any thread.
#pragma once

#include <QString>
#include <string>

namespace quill::platform::ui {

QString to_qstring(const std::string& gbk_text);
std::string from_qstring(const QString& text);

// As above, with the line breaks turned: "\r\n" and a lone "\r" become "\n", and back.
QString to_qstring_lines(const std::string& gbk_text);
std::string from_qstring_lines(const QString& text);

}  // namespace quill::platform::ui
