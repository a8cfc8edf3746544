// Helpers for the thread pool tests: a task routine that records what it runs and can hold
// tasks at a gate, and a polling wait with a generous bound (it only catches hangs).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collector/pool/thread_pool.h"

namespace quill::collector::testing {

inline constexpr auto kHangBound = std::chrono::seconds(20);

inline bool wait_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kHangBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A pause in which something that must not happen would show.
inline void settle(int ms = 120) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct RanTask {
  int32_t type;
  int32_t tag;
  std::string payload;
  std::chrono::steady_clock::time_point at;
};

class Recorder {
 public:
  // Must outlive every pool that runs its routine.
  TaskRoutine routine() {
    return
        [this](int32_t type, int32_t tag, const std::string& payload) { run(type, tag, payload); };
  }

  void close_gate() {
    std::scoped_lock lock(mu_);
    gate_open_ = false;
  }
  void open_gate() {
    {
      std::scoped_lock lock(mu_);
      gate_open_ = true;
    }
    cv_.notify_all();
  }

  // Opens the gate when it goes out of scope: declared after a pool, it lets that pool's
  // destructor finish even when a failed assertion leaves the test early.
  class GateOpener {
   public:
    explicit GateOpener(Recorder& recorder) : recorder_(recorder) {}
    ~GateOpener() { recorder_.open_gate(); }
    GateOpener(const GateOpener&) = delete;
    GateOpener& operator=(const GateOpener&) = delete;

   private:
    Recorder& recorder_;
  };

  int running() const {
    return read([this] { return running_; });
  }
  int max_running() const {
    return read([this] { return max_running_; });
  }
  int started() const {
    return read([this] { return static_cast<int>(ran_.size()); });
  }
  int done() const {
    return read([this] { return done_; });
  }
  std::vector<RanTask> ran() const {
    std::scoped_lock lock(mu_);
    return ran_;
  }
  std::vector<std::string> payloads_sorted() const {
    std::vector<std::string> out;
    for (const RanTask& task : ran()) out.push_back(task.payload);
    std::sort(out.begin(), out.end());
    return out;
  }

  bool wait_for_running(int n) const {
    return wait_until([&] { return running() >= n; });
  }
  bool wait_for_done(int n) const {
    return wait_until([&] { return done() >= n; });
  }

 private:
  void run(int32_t type, int32_t tag, const std::string& payload) {
    std::unique_lock lock(mu_);
    ++running_;
    max_running_ = std::max(max_running_, running_);
    ran_.push_back({type, tag, payload, std::chrono::steady_clock::now()});
    cv_.wait(lock, [this] { return gate_open_; });
    --running_;
    ++done_;
  }
  int read(const std::function<int()>& f) const {
    std::scoped_lock lock(mu_);
    return f();
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool gate_open_ = true;
  int running_ = 0;
  int max_running_ = 0;
  int done_ = 0;
  std::vector<RanTask> ran_;
};

}  // namespace quill::collector::testing
