// A stand-in for the main window: holds the controls' values from the layout, records the
// message boxes and the rich text, and queues posted tasks until the test runs them.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "collector/window_layout.h"
#include "platform/ui/window_api.h"

namespace quill::collector {

// One append_rich_text call: the target control, its character format and its text, kept in call
// order in pieces.
struct RichPiece {
  std::string control;
  platform::ui::CharFormat format;
  std::string text;
};

class FakeWindow : public platform::ui::Window {
 public:
  explicit FakeWindow(const std::vector<platform::ui::ControlSpec>& layout = main_window_layout()) {
    using platform::ui::ControlKind;
    for (const auto& row : layout) {
      // Edit, multi-line edit and rich edit boxes keep their layout caption as their text; every
      // other control keeps it as its caption. Tick state is copied for every row. The size comes
      // from a main window row, and the last such row wins. Without one, size_ stays
      // default-constructed.
      const bool holds_text = row.kind == ControlKind::kEditBox ||
                              row.kind == ControlKind::kMultiLineEditBox ||
                              row.kind == ControlKind::kRichEditBox;
      (holds_text ? texts_ : captions_)[row.name] = row.caption;
      ticked_[row.name] = row.ticked;
      if (row.kind == ControlKind::kMainWindow) size_ = {row.width, row.height};
    }
  }

  std::string text(const std::string& c) const override { return get(texts_, c); }
  void set_text(const std::string& c, const std::string& t) override { texts_[c] = t; }
  std::string caption(const std::string& c) const override { return get(captions_, c); }
  void set_caption(const std::string& c, const std::string& t) override { captions_[c] = t; }
  // A control never set reads as unticked, just as text and caption read as empty strings through
  // get and the colour reads as 0.
  bool ticked(const std::string& c) const override {
    auto it = ticked_.find(c);
    return it != ticked_.end() && it->second;
  }
  void set_ticked(const std::string& c, bool t) override { ticked_[c] = t; }
  platform::ui::WindowSize size() const override { return size_; }
  void set_size(int w, int h) override { size_ = {w, h}; }
  // Controls start shown; only set_shown(false) hides one, and set_shown(true) removes it from
  // hidden_ again.
  bool shown(const std::string& c) const override { return hidden_.count(c) == 0; }
  void set_shown(const std::string& c, bool s) override {
    if (s) {
      hidden_.erase(c);
    } else {
      hidden_.insert(c);
    }
  }
  uint32_t argb_colour(const std::string& c) const override {
    auto it = argb_.find(c);
    return it == argb_.end() ? 0 : it->second;
  }
  void set_argb_colour(const std::string& c, uint32_t v) override { argb_[c] = v; }

  // Every request is recorded and the box always answers 0, whatever buttons it offers.
  int message_box(const platform::ui::MessageBoxRequest& request) override {
    boxes.push_back(request);
    // What the window showed while the box was open (a check box's tick, say).
    ticked_while_box_open.push_back(ticked_);
    return 0;
  }
  void append_rich_text(const std::string& c, const platform::ui::CharFormat& f,
                        const std::string& t) override {
    pieces.push_back({c, f, t});
  }
  // post, run_posted and posted_count are the only members that lock mu_, so tasks can be queued
  // from another thread while the test drains them. All other state is unguarded.
  void post(std::function<void()> task) override {
    std::scoped_lock lock(mu_);
    posted_.push_back(std::move(task));
  }

  // Runs the posted tasks, in order, as the window thread would.
  void run_posted() {
    std::vector<std::function<void()>> tasks;
    {
      std::scoped_lock lock(mu_);
      // The queue is swapped out under the lock and run outside it. A task can therefore post
      // further tasks without deadlocking, and those wait for the next run_posted call.
      tasks.swap(posted_);
    }
    for (auto& task : tasks) task();
  }
  size_t posted_count() {
    std::scoped_lock lock(mu_);
    return posted_.size();
  }

  std::vector<platform::ui::MessageBoxRequest> boxes;
  std::vector<std::map<std::string, bool>> ticked_while_box_open;
  std::vector<RichPiece> pieces;

 private:
  static std::string get(const std::map<std::string, std::string>& m, const std::string& c) {
    auto it = m.find(c);
    return it == m.end() ? std::string() : it->second;
  }

  std::map<std::string, std::string> texts_;
  std::map<std::string, std::string> captions_;
  std::map<std::string, bool> ticked_;
  std::set<std::string> hidden_;
  std::map<std::string, uint32_t> argb_;
  platform::ui::WindowSize size_;
  std::mutex mu_;
  std::vector<std::function<void()>> posted_;
};

}  // namespace quill::collector
