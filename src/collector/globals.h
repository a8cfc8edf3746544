// The collector's global state that belongs to no single module. Every variable exists for
// the program's whole life: it is put in its start-up state by init_program_variables and
// released by the exit routine (program.h). The comments say which threads write and read
// each. The others live beside their users: collector_settings (collector_settings.h), the
// article counters (article_output.h) and the recombination state (paragraph_task.h).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "collector/pool/critical_section_lock.h"

namespace quill::collector {

// A value written whole on one thread and read on others while they run. Safe for
// concurrent use; a read gets the latest whole value.
template <typename T>
class SharedValue {
 public:
  SharedValue() = default;
  SharedValue(const SharedValue&) = delete;
  SharedValue& operator=(const SharedValue&) = delete;

  void store(T value) {
    std::scoped_lock lock(mu_);
    value_ = std::move(value);
  }
  T load() const {
    std::scoped_lock lock(mu_);
    return value_;
  }
  // Changes part of the value as one step: `change` edits it while no reader can see it.
  template <typename Change>
  void update(Change change) {
    std::scoped_lock lock(mu_);
    change(value_);
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

// Handle of the latest collection thread start; 0 before any, 0 or below after a failed
// one. Written at each start and read by stop and close (window thread); never reset.
extern int32_t collection_thread;

// The keywords of the current run, replaced at each start (window thread), read by the
// collection thread.
extern SharedValue<std::vector<std::string>> keyword_list;

// Held by the page task around article extraction: one page at a time.
extern CriticalSectionLock extraction_lock;

// The punctuation marks of article extraction, rebuilt at every extraction.
// REQUIRES: extraction_lock held.
extern std::vector<std::string> punctuation_marks;

// Held by append_log while it writes one line: keeps the pieces of a line together.
extern CriticalSectionLock log_lock;

// Set by the first start_gdiplus; window thread only.
extern uint32_t gdiplus_token;

}  // namespace quill::collector
