/*
 * Paints the main frame's look: a fixed light window colour fills the frame, and a vertical
 * gradient band of kTitleBandHeight pixels with the window title in bold white is painted over its
 * top on each paint. The frame also runs the close callback it was given on each close request,
 * then lets the close go ahead.
 */
#include "platform/ui/qt_main_frame.h"

#include <QCloseEvent>
#include <QLinearGradient>
#include <QPainter>

namespace quill::platform::ui {
namespace {

// Height of the skin's title band: the layout puts the first controls below it.
constexpr int kTitleBandHeight = 26;

}  // namespace

MainFrame::MainFrame(std::function<void()> on_close) : on_close_(std::move(on_close)) {
  // Auto-fill paints the palette's Window colour under the whole frame before paintEvent runs, so
  // only the band has to be painted by hand.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0xF3, 0xF5, 0xF8));
  setPalette(pal);
}

void MainFrame::closeEvent(QCloseEvent* event) {
  // An empty callback is skipped; the event is accepted either way, so the frame always closes.
  if (on_close_) on_close_();
  event->accept();
}

void MainFrame::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  QLinearGradient band(0, 0, 0, kTitleBandHeight);
  band.setColorAt(0, QColor(0x3B, 0x6E, 0xA8));
  band.setColorAt(1, QColor(0x28, 0x52, 0x82));
  painter.fillRect(0, 0, width(), kTitleBandHeight, band);
  painter.setPen(Qt::white);
  QFont title_font = font();
  title_font.setBold(true);
  painter.setFont(title_font);
  // The title is inset 10 pixels on each side and centred vertically in the band.
  painter.drawText(QRect(10, 0, width() - 20, kTitleBandHeight), Qt::AlignVCenter | Qt::AlignLeft,
                   windowTitle());
}

}  // namespace quill::platform::ui
