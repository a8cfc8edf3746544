/*
 * Implements the UiKit over Qt: loading a window delegates to QtWindow::load, and the first window
 * that loads also routes the program's fatal-error and plain message boxes to Qt boxes. The kit
 * clears those routes again when it is destroyed. save_window_picture reaches the Qt frame behind
 * a Window to grab it into a PNG file.
 */
#include "platform/ui/qt_ui_kit.h"

#include <QApplication>
#include <QPixmap>

#include "platform/fatal.h"
#include "platform/message_box.h"
#include "platform/ui/qt_message_box.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/qt_window.h"

namespace quill::platform::ui {
namespace {

class QtUiKit final : public UiKit {
 public:
  QtUiKit() = default;
  // The presenters are reset only when this kit installed them.
  ~QtUiKit() override {
    if (presenters_installed_) {
      set_fatal_box_presenter(nullptr);
      set_message_box_presenter(nullptr);
    }
  }
  QtUiKit(const QtUiKit&) = delete;
  QtUiKit& operator=(const QtUiKit&) = delete;

  std::unique_ptr<Window> load_window(const std::vector<ControlSpec>& layout,
                                      const EventHandlers& handlers) override {
    std::unique_ptr<QtWindow> window = QtWindow::load(layout, handlers);
    // Presenters are installed once, and only after a layout has actually built; a failed load
    // leaves the previous presenters in place.
    if (window && !presenters_installed_) {
      set_fatal_box_presenter([](const std::string& title, const std::string& text) {
        // The fatal box waits until it is closed or answered; which button was chosen is not used.
        show_box_from_any_thread({title, text, {}, BoxIcon::kError});
      });
      set_message_box_presenter(
          [](const std::string& content, int style, const std::string& title, void* /*owner*/) {
            // The owner pointer is not used: the box is shown without a parent window.
            return show_styled_box(content, style, title);
          });
      presenters_installed_ = true;
    }
    return window;
  }

  // Blocks on the application's event loop and returns its exit code.
  int run_message_loop() override { return QApplication::exec(); }

 private:
  bool presenters_installed_ = false;
};

}  // namespace

std::unique_ptr<UiKit> make_qt_ui_kit() { return std::make_unique<QtUiKit>(); }

bool save_window_picture(const Window& window, const std::string& png_path) {
  // A Window of any other kit fails the cast and gives false, as does a frame that has already
  // been deleted.
  const auto* qt_window = dynamic_cast<const QtWindow*>(&window);
  if (qt_window == nullptr || qt_window->frame() == nullptr) return false;
  const QPixmap picture = qt_window->frame()->grab();
  // fromStdString reads the path as UTF-8; save returns false when the file cannot be written.
  return picture.save(QString::fromStdString(png_path), "PNG");
}

}  // namespace quill::platform::ui
