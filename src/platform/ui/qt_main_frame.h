// The main window's top-level widget: paints the kit's skin (a title band across the top,
// where the layout leaves room for it) and reports its closing. Window thread only.
#pragma once

#include <QWidget>
#include <functional>

namespace quill::platform::ui {

class MainFrame final : public QWidget {
 public:
  // `on_close` runs when the window is about to close, before it goes.
  explicit MainFrame(std::function<void()> on_close);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void()> on_close_;
};

}  // namespace quill::platform::ui
