/*
 * Builds the main window from a layout table and answers the Window interface over the resulting
 * widgets. build first checks every bound handler name, then creates one widget per row in table
 * order, each under the content widget of a row built earlier, and stores it in a map keyed by the
 * row's name that every accessor searches. load runs the created handlers and then shows the
 * frame; the will-be-destroyed handlers run once, from the frame's close or from the destructor.
 * Most accessors pick their behaviour by the widget's Qt class, so a control of another kind reads
 * as empty and ignores the write.
 */
#include "platform/ui/qt_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QThread>
#include <cassert>

#include "platform/gbk.h"
#include "platform/ui/qt_main_frame.h"
#include "platform/ui/qt_message_box.h"
#include "platform/ui/qt_rich_text.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/qt_ui_kit.h"

namespace quill::platform::ui {
namespace {

// Point size of the controls' fonts; the layout names only the faces.
constexpr int kControlFontPoints = 9;

// Widgets belong to the thread that runs the application's event loop.
void assert_window_thread() {
  // The check exists only in builds where assert is active.
  assert(QCoreApplication::instance() != nullptr &&
         QThread::currentThread() == QCoreApplication::instance()->thread());
}

bool is_known_handler(const EventHandlers& handlers, const std::string& name) {
  auto it = handlers.find(name);
  // A name bound to an empty function counts as unknown, so a layout that names it fails to load.
  return it != handlers.end() && it->second;
}

}  // namespace

QtWindow::QtWindow() = default;

QtWindow::~QtWindow() {
  // Handlers run while the widgets still exist; deleting the frame then deletes every control,
  // since each is parented under it.
  fire_will_be_destroyed();
  delete frame_.data();
}

std::unique_ptr<QtWindow> QtWindow::load(const std::vector<ControlSpec>& layout,
                                         const EventHandlers& handlers) {
  auto window = std::make_unique<QtWindow>();
  // On failure the half-built window is destroyed here; loaded_ is still false, so no
  // will-be-destroyed handler runs for it.
  if (!window->build(layout, handlers)) return nullptr;
  window->loaded_ = true;
  // Created handlers run before show(), so captions or sizes they set are in place for the first
  // paint.
  for (const auto& handler : window->on_created_) handler(*window);
  window->frame_->show();
  return window;
}

bool QtWindow::build(const std::vector<ControlSpec>& layout, const EventHandlers& handlers) {
  if (layout.empty() || layout.front().kind != ControlKind::kMainWindow) return false;
  // Handler names are checked before any widget is made, so a layout with an unknown name builds
  // nothing.
  for (const auto& row : layout) {
    for (const auto& binding : row.events) {
      if (!is_known_handler(handlers, binding.handler)) return false;
    }
  }
  for (const auto& row : layout) {
    // A repeated row name fails the whole load rather than replacing the earlier control.
    if (controls_.count(row.name) != 0) return false;
    QWidget* parent = nullptr;
    if (row.kind != ControlKind::kMainWindow) {
      // Only rows already in the map are found, so a parent listed after its child, or not at all,
      // fails the load.
      const Control* owner = find(row.parent);
      if (owner == nullptr) return false;
      parent = owner->content;
    } else if (frame_) {
      // The first row is required to be the main window, so frame_ is already set here for a
      // second main-window row.
      return false;  // one main window per layout
    }
    Control control{row, make_widget(row, parent), nullptr, 0};
    control.content = control.widget;
    // A tab control's children go onto its single page, not onto the QTabWidget itself.
    if (auto* tabs = qobject_cast<QTabWidget*>(control.widget)) control.content = tabs->widget(0);
    bind_events(control, handlers);
    controls_.emplace(row.name, std::move(control));
  }
  return true;
}

QWidget* QtWindow::make_widget(const ControlSpec& row, QWidget* parent) {
  const QString caption = to_qstring(row.caption);
  QWidget* widget = nullptr;
  switch (row.kind) {
    case ControlKind::kMainWindow: {
      // The frame's close calls back into this window; the frame is deleted in the destructor, so
      // the captured pointer does not outlive this object.
      frame_ = new MainFrame([this] { fire_will_be_destroyed(); });
      frame_->setWindowTitle(caption);
      frame_->move(row.left, row.top);
      // A fixed size keeps the user from resizing the frame away from the layout's dimensions.
      frame_->setFixedSize(row.width, row.height);
      widget = frame_;
      break;
    }
    case ControlKind::kSkinObject:
      widget = new QWidget(parent);
      widget->hide();  // the skin is painted by the frame itself
      break;
    case ControlKind::kButton:
      widget = new QPushButton(caption, parent);
      break;
    case ControlKind::kTabControl: {
      auto* tabs = new QTabWidget(parent);
      // A slim tab strip, as the kit's: the layout gives the page nearly all of the height.
      tabs->setDocumentMode(true);
      tabs->tabBar()->setStyleSheet(
          QStringLiteral("QTabBar::tab { height: 16px; padding: 0 12px; }"));
      tabs->addTab(new QWidget, caption);
      widget = tabs;
      break;
    }
    case ControlKind::kGroupBox:
      widget = new QGroupBox(caption, parent);
      break;
    case ControlKind::kCheckBox: {
      auto* box = new QCheckBox(caption, parent);
      box->setChecked(row.ticked);
      widget = box;
      break;
    }
    case ControlKind::kEditBox:
      widget = new QLineEdit(caption, parent);
      break;
    case ControlKind::kMultiLineEditBox: {
      auto* edit = new QPlainTextEdit(parent);
      edit->setPlainText(to_qstring_lines(row.caption));
      edit->setLineWrapMode(QPlainTextEdit::NoWrap);
      widget = edit;
      break;
    }
    case ControlKind::kLabel:
      widget = new QLabel(caption, parent);
      break;
    case ControlKind::kRichEditBox:
      widget = make_log_box(to_qstring_lines(row.caption), parent);
      break;
  }
  widget->setObjectName(to_qstring(row.name));
  if (row.kind != ControlKind::kMainWindow)
    widget->setGeometry(row.left, row.top, row.width, row.height);
  if (!row.font.empty()) {
    QFont font(to_qstring(row.font));
    // The point size is fixed for every control; the row supplies only the face name.
    font.setPointSize(kControlFontPoints);
    widget->setFont(font);
  }
  return widget;
}

void QtWindow::bind_events(const Control& control, const EventHandlers& handlers) {
  for (const auto& binding : control.row.events) {
    // at() cannot throw here: build has already checked every bound name.
    EventHandler handler = handlers.at(binding.handler);
    switch (binding.event) {
      case UiEvent::kCreated:
        on_created_.push_back(std::move(handler));
        break;
      case UiEvent::kWillBeDestroyed:
        on_destroy_.push_back(std::move(handler));
        break;
      case UiEvent::kClick:
        // `clicked` comes from the user (or a test's click()), not from set_ticked.
        if (auto* button = qobject_cast<QAbstractButton*>(control.widget)) {
          QObject::connect(button, &QAbstractButton::clicked,
                           [this, handler = std::move(handler)] { handler(*this); });
        }
        break;
    }
  }
}

void QtWindow::fire_will_be_destroyed() {
  // Runs nothing for a window that never finished loading, and at most once: a close followed by
  // destruction runs the handlers only on the close.
  if (!loaded_ || destroy_fired_) return;
  destroy_fired_ = true;
  for (const auto& handler : on_destroy_) handler(*this);
}

const QtWindow::Control* QtWindow::find(const std::string& control) const {
  assert_window_thread();
  auto it = controls_.find(control);
  // The pointer stays valid while the control remains in the map, because std::map does not move
  // its elements on insertion.
  return it == controls_.end() ? nullptr : &it->second;
}

QWidget* QtWindow::frame() const { return frame_.data(); }

QWidget* QtWindow::widget(const std::string& control) const {
  const Control* c = find(control);
  return c == nullptr ? nullptr : c->widget;
}

QWidget* QtWindow::content_widget(const std::string& control) const {
  const Control* c = find(control);
  return c == nullptr ? nullptr : c->content;
}

std::string QtWindow::text(const std::string& control) const {
  QWidget* w = widget(control);
  // A one-line edit needs no line-break conversion; the multi-line and rich boxes turn "\n" back
  // into "\r\n".
  if (auto* line = qobject_cast<QLineEdit*>(w)) return from_qstring(line->text());
  if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
    return from_qstring_lines(plain->toPlainText());
  if (auto* rich = qobject_cast<QTextEdit*>(w)) return from_qstring_lines(rich->toPlainText());
  return {};
}

void QtWindow::set_text(const std::string& control, const std::string& text) {
  QWidget* w = widget(control);
  if (auto* line = qobject_cast<QLineEdit*>(w)) line->setText(to_qstring(text));
  if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) plain->setPlainText(to_qstring_lines(text));
  if (auto* rich = qobject_cast<QTextEdit*>(w)) rich->setPlainText(to_qstring_lines(text));
}

std::string QtWindow::caption(const std::string& control) const {
  QWidget* w = widget(control);
  // The frame is tested first: as a plain QWidget subclass its caption is its window title, which
  // none of the casts below would reach.
  if (w != nullptr && w == frame_.data()) return from_qstring(w->windowTitle());
  // Check boxes are QAbstractButtons too, so their caption comes from this branch.
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return from_qstring(button->text());
  if (auto* label = qobject_cast<QLabel*>(w)) return from_qstring(label->text());
  if (auto* group = qobject_cast<QGroupBox*>(w)) return from_qstring(group->title());
  if (auto* tabs = qobject_cast<QTabWidget*>(w)) return from_qstring(tabs->tabText(0));
  return {};
}

void QtWindow::set_caption(const std::string& control, const std::string& caption) {
  QWidget* w = widget(control);
  const QString text = to_qstring(caption);
  if (w != nullptr && w == frame_.data()) w->setWindowTitle(text);
  if (auto* button = qobject_cast<QAbstractButton*>(w)) button->setText(text);
  if (auto* label = qobject_cast<QLabel*>(w)) label->setText(text);
  if (auto* group = qobject_cast<QGroupBox*>(w)) group->setTitle(text);
  if (auto* tabs = qobject_cast<QTabWidget*>(w)) tabs->setTabText(0, text);
}

bool QtWindow::ticked(const std::string& control) const {
  auto* box = qobject_cast<QCheckBox*>(widget(control));
  return box != nullptr && box->isChecked();
}

void QtWindow::set_ticked(const std::string& control, bool ticked) {
  if (auto* box = qobject_cast<QCheckBox*>(widget(control))) box->setChecked(ticked);
}

WindowSize QtWindow::size() const {
  assert_window_thread();
  // When the frame has already been deleted the QPointer reads null and the size is 0 by 0.
  if (!frame_) return {};
  return {frame_->width(), frame_->height()};
}

void QtWindow::set_size(int width, int height) {
  assert_window_thread();
  if (frame_) frame_->setFixedSize(width, height);
}

bool QtWindow::shown(const std::string& control) const {
  QWidget* w = widget(control);
  // isHidden reports only an explicit hide, so a child counts as shown even before the frame
  // itself appears; the skin object, hidden at creation, reads false.
  return w != nullptr && !w->isHidden();
}

void QtWindow::set_shown(const std::string& control, bool shown) {
  if (QWidget* w = widget(control)) w->setVisible(shown);
}

uint32_t QtWindow::argb_colour(const std::string& control) const {
  const Control* c = find(control);
  // Returns the stored value, 0 until something sets it, rather than reading back the widget's
  // palette.
  return c == nullptr ? 0 : c->argb;
}

void QtWindow::set_argb_colour(const std::string& control, uint32_t argb) {
  assert_window_thread();
  auto it = controls_.find(control);
  if (it == controls_.end()) return;
  // The value is stored for any control, but only a label's text colour changes; QColor::fromRgba
  // reads it as 0xAARRGGBB.
  it->second.argb = argb;
  if (auto* label = qobject_cast<QLabel*>(it->second.widget)) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(argb));
    label->setPalette(palette);
  }
}

int QtWindow::message_box(const MessageBoxRequest& request) {
  assert_window_thread();
  // A test answerer takes the box without showing anything.
  if (MessageBoxAnswerer answerer = message_box_answerer()) return answerer(request);
  return show_modal_box(frame_.data(), request);
}

void QtWindow::append_rich_text(const std::string& control, const CharFormat& format,
                                const std::string& text) {
  // Only the log box is a QTextEdit; a multi-line edit box is a QPlainTextEdit, so appending to it
  // does nothing.
  if (auto* box = qobject_cast<QTextEdit*>(widget(control))) {
    append_to_log_box(box, format, to_qstring_lines(text));
  }
}

void QtWindow::post(std::function<void()> task) {
  if (!frame_) return;  // the window is going: nothing is shown any more
  // Queued on the frame, the task runs later on the frame's thread in posting order, and the
  // caller does not wait for it.
  QMetaObject::invokeMethod(frame_.data(), std::move(task), Qt::QueuedConnection);
}

}  // namespace quill::platform::ui
