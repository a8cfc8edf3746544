#include "platform/ui/qt_rich_text.h"

#include <QScrollBar>
#include <QTextCursor>

#include "platform/ui/qt_text.h"

namespace quill::platform::ui {
namespace {

QTextCharFormat to_qt_format(const CharFormat& format) {
  QTextCharFormat qt;
  if (!format.font_name.empty()) qt.setFontFamilies({to_qstring(format.font_name)});
  if (format.size > 0) {
    qt.setFontPointSize(format.size);
    // The baseline offset is given in points; Qt takes a percentage of the font height.
    qt.setBaselineOffset(100.0 * format.offset / format.size);
  }
  const int effects = format.effects & kEffectMask;
  qt.setFontWeight((effects & kEffectBold) != 0 ? QFont::Bold : QFont::Normal);
  qt.setFontItalic((effects & kEffectItalic) != 0);
  qt.setFontUnderline((effects & kEffectUnderline) != 0);
  qt.setFontStrikeOut((effects & kEffectStrikeOut) != 0);
  // A protected run has no look of its own, and the log box keeps no per-run guard against
  // edits, so the bit is accepted and left out of the Qt format.
  if (format.colour == kAutomaticColour) {
    qt.clearForeground();
  } else {
    const uint32_t c = format.colour;
    qt.setForeground(QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
  }
  return qt;
}

}  // namespace

QTextEdit* make_log_box(const QString& initial_text, QWidget* parent) {
  auto* box = new QTextEdit(parent);
  box->setAcceptRichText(false);
  box->setPlainText(initial_text);
  QPalette pal = box->palette();
  pal.setColor(QPalette::Base, Qt::black);
  pal.setColor(QPalette::Text, QColor(0xE0, 0xE0, 0xE0));
  box->setPalette(pal);
  return box;
}

void append_to_log_box(QTextEdit* box, const CharFormat& format, const QString& text) {
  QTextCursor cursor(box->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text, to_qt_format(format));
  QScrollBar* bar = box->verticalScrollBar();
  bar->setValue(bar->maximum());
}

}  // namespace quill::platform::ui
