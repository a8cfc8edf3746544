// The main window over Qt Widgets: one widget per layout row, looked up by the row's name.
// Window thread only, except `post`.
#pragma once

#include <QPointer>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/window_api.h"

namespace quill::platform::ui {

class MainFrame;

class QtWindow final : public Window {
 public:
  // Use load(): it checks the layout first.
  QtWindow();
  ~QtWindow() override;
  QtWindow(const QtWindow&) = delete;
  QtWindow& operator=(const QtWindow&) = delete;

  // Builds the widgets and binds the events; null when the layout is not buildable.
  static std::unique_ptr<QtWindow> load(const std::vector<ControlSpec>& layout,
                                        const EventHandlers& handlers);

  // The top-level widget, and a control's widget by its layout name (null when unknown).
  QWidget* frame() const;
  QWidget* widget(const std::string& control) const;
  // The widget that holds a control's children (a tab control's page).
  QWidget* content_widget(const std::string& control) const;

  std::string text(const std::string& control) const override;
  void set_text(const std::string& control, const std::string& text) override;
  std::string caption(const std::string& control) const override;
  void set_caption(const std::string& control, const std::string& caption) override;
  bool ticked(const std::string& control) const override;
  void set_ticked(const std::string& control, bool ticked) override;
  WindowSize size() const override;
  void set_size(int width, int height) override;
  bool shown(const std::string& control) const override;
  void set_shown(const std::string& control, bool shown) override;
  uint32_t argb_colour(const std::string& control) const override;
  void set_argb_colour(const std::string& control, uint32_t argb) override;
  int message_box(const MessageBoxRequest& request) override;
  void append_rich_text(const std::string& control, const CharFormat& format,
                        const std::string& text) override;
  void post(std::function<void()> task) override;

  // Runs the 'will be destroyed' handlers once (on closing, or at the latest when the
  // window object goes).
  void fire_will_be_destroyed();

 private:
  struct Control {
    ControlSpec row;
    QWidget* widget = nullptr;
    QWidget* content = nullptr;  // where children go
    uint32_t argb = 0;
  };

  const Control* find(const std::string& control) const;
  bool build(const std::vector<ControlSpec>& layout, const EventHandlers& handlers);
  QWidget* make_widget(const ControlSpec& row, QWidget* parent);
  void bind_events(const Control& control, const EventHandlers& handlers);

  QPointer<MainFrame> frame_;
  std::map<std::string, Control> controls_;
  std::vector<EventHandler> on_created_;
  std::vector<EventHandler> on_destroy_;
  bool loaded_ = false;  // fully built: only then do its handlers run
  bool destroy_fired_ = false;
};

}  // namespace quill::platform::ui
