// Renders the main window as the program shows it with the log pane open (banner in the
// log box) into a PNG file: quill_window_picture FILE.png. Run with QT_QPA_PLATFORM=offscreen
// to need no display.
#include <QApplication>
#include <cstdio>

#include "collector/main_window.h"
#include "collector/window_layout.h"
#include "platform/ui/qt_ui_kit.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  auto kit = quill::platform::ui::make_qt_ui_kit();
  auto window = kit->load_window(quill::collector::main_window_layout(),
                                 quill::collector::main_window_handlers());
  if (!window) return 1;
  quill::collector::toggle_log_pane(*window);
  QApplication::processEvents();
  const bool saved = quill::platform::ui::save_window_picture(*window, argv[1]);
  window.reset();
  return saved ? 0 : 1;
}
