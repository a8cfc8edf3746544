/*
 * Converts between GBK std::strings and QString by way of UTF-8, with the line variants also
 * turning "\r\n" into "\n" on the way in and "\n" back into "\r\n" on the way out.
 */
#include "platform/ui/qt_text.h"

#include "platform/gbk.h"

namespace quill::platform::ui {

QString to_qstring(const std::string& gbk_text) {
  const std::string utf8 = gbk_to_utf8(gbk_text);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string from_qstring(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return utf8_to_gbk(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

QString to_qstring_lines(const std::string& gbk_text) {
  QString text = to_qstring(gbk_text);
  // Pairs are replaced before lone carriage returns; in the other order "\r\n" would become
  // "\n\n".
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

std::string from_qstring_lines(const QString& text) {
  QString copy = text;
  // Paragraph separators are folded into "\n" first so that the following step turns them into
  // "\r\n" as well.
  copy.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  copy.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return from_qstring(copy);
}

}  // namespace quill::platform::ui
