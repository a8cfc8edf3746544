// The UI kit as the program sees it: a window built from a layout table, its controls
// addressed by name, a modal message box, a rich-text log box and a way to hand work to the
// window thread. No Qt here: the collector talks to the window only through these types,
// so its handlers can be tested against a stand-in window too.
//
// Every text that crosses this interface (control names, captions, contents, titles) is
// GBK. Multi-line texts use "\r\n" line breaks on both sides.
//
// Threads: a Window belongs to the window thread; every method except `post` must be
// called there. `post` may be called from any thread while the window exists.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quill::platform::ui {

enum class ControlKind {
  kMainWindow,
  kSkinObject,  // the kit's object that skins the main window; holds nothing
  kButton,
  kTabControl,  // one tab, titled by the row's caption
  kGroupBox,
  kCheckBox,
  kEditBox,           // one line
  kMultiLineEditBox,  // several lines
  kLabel,
  kRichEditBox,  // the rich-text log box
};

enum class UiEvent {
  kCreated,          // the main window has been built (runs during the load)
  kWillBeDestroyed,  // the main window is closing
  kClick,
};

// Names the handler, from the table the window is loaded with, that an event runs.
struct EventBinding {
  UiEvent event;
  std::string handler;
};

// One row of a window layout. Positions are relative to the parent's client area.
struct ControlSpec {
  std::string name;
  ControlKind kind;
  std::string parent;  // empty for the main window
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::string caption;  // title, caption, tab title or initial content
  std::string font;     // face name; empty for the kit's default
  bool ticked = false;
  std::vector<EventBinding> events;
};

// 0x00BBGGRR colours; this one stands for the control's automatic (default) colour.
inline constexpr uint32_t kAutomaticColour = 0xFF000000;

// Effect bits of a character format; bits above these are ignored.
enum CharEffect : int {
  kEffectBold = 1,
  kEffectItalic = 2,
  kEffectUnderline = 4,
  kEffectStrikeOut = 8,
  kEffectProtected = 16,
};
inline constexpr int kEffectMask = 0x1F;

// The format of one piece of rich text (character format: face, points, baseline offset in
// points, effect bits, colour).
struct CharFormat {
  std::string font_name;
  int size = 9;
  int offset = 0;
  int effects = 0;
  uint32_t colour = kAutomaticColour;
};

// 0x00BBGGRR plus an alpha (0..255) as 0xAARRGGBB.
uint32_t make_argb_colour(uint32_t colour, int alpha);

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

enum class BoxIcon { kNone, kError, kQuestion, kWarning, kInformation };

// A modal message box: title, message and button captions (none: the kit's one OK button).
struct MessageBoxRequest {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
  BoxIcon icon = BoxIcon::kNone;
};

// The main window with its controls. Controls are addressed by their layout names; a name
// that is not in the layout reads as empty/false/0 and ignores writes.
class Window {
 public:
  virtual ~Window() = default;

  // Text of an edit box or of the log box.
  virtual std::string text(const std::string& control) const = 0;
  virtual void set_text(const std::string& control, const std::string& text) = 0;
  // Caption of a button, label, check box, group box or tab control; of the main window,
  // its title.
  virtual std::string caption(const std::string& control) const = 0;
  virtual void set_caption(const std::string& control, const std::string& caption) = 0;
  virtual bool ticked(const std::string& control) const = 0;
  virtual void set_ticked(const std::string& control, bool ticked) = 0;
  // Size of the main window.
  virtual WindowSize size() const = 0;
  virtual void set_size(int width, int height) = 0;
  virtual bool shown(const std::string& control) const = 0;
  virtual void set_shown(const std::string& control, bool shown) = 0;
  // The 0xAARRGGBB colour value of a label (drives its text colour).
  virtual uint32_t argb_colour(const std::string& control) const = 0;
  virtual void set_argb_colour(const std::string& control, uint32_t argb) = 0;

  // Shows a modal box and waits until it is closed, while the window keeps processing its
  // events. Returns the 0-based index of the chosen button, -1 when closed without one.
  virtual int message_box(const MessageBoxRequest& request) = 0;

  // Appends `text` at the end of a rich-text box in `format` and scrolls the box to its
  // end. The user's caret and selection are left alone.
  virtual void append_rich_text(const std::string& control, const CharFormat& format,
                                const std::string& text) = 0;

  // Any thread: runs `task` later on the window thread. Tasks run in the order in which
  // they were posted and never while the caller waits; the caller never waits for them.
  // Tasks still queued when the window is destroyed are dropped.
  virtual void post(std::function<void()> task) = 0;
};

using EventHandler = std::function<void(Window&)>;
// Handlers by the names that the layout's event bindings use.
using EventHandlers = std::map<std::string, EventHandler>;

// The kit: loads a window from a layout and runs the message loop. Window thread only.
class UiKit {
 public:
  virtual ~UiKit() = default;

  // Builds the window and its controls from `layout` (the main window first, every parent
  // before its children), connects the bound events to `handlers` by name, shows the
  // window and runs its 'created' handler before returning. Returns null when the layout
  // cannot be built (no main window, an unknown parent, an unbound handler name).
  virtual std::unique_ptr<Window> load_window(const std::vector<ControlSpec>& layout,
                                              const EventHandlers& handlers) = 0;

  // Runs until the main window has been closed (its 'will be destroyed' handler has run by
  // then). Returns the loop's exit code.
  virtual int run_message_loop() = 0;
};

}  // namespace quill::platform::ui
