// Helpers shared by the web tests: a request run on a thread of its own with a stop signal.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/thread_stop.h"

namespace quill::test {

// Runs `work` on a new thread that has its own stop signal, so a test can ask it to stop and
// see whether it is still running.
class BackgroundCall {
 public:
  explicit BackgroundCall(std::function<std::string()> work)
      : signal_(std::make_shared<platform::StopSignal>()) {
    thread_ = std::thread([this, work = std::move(work)] {
      platform::ScopedStopSignal scope(signal_);
      const auto start = std::chrono::steady_clock::now();
      result_ = work();
      took_ = std::chrono::steady_clock::now() - start;
      done_ = true;
    });
  }
  ~BackgroundCall() {
    signal_->request_stop();
    thread_.join();
  }
  BackgroundCall(const BackgroundCall&) = delete;
  BackgroundCall& operator=(const BackgroundCall&) = delete;

  bool done() const { return done_; }
  void request_stop() { signal_->request_stop(); }
  // How long the work took, timed on its own thread, so that a slow test thread cannot
  // stretch it. Read after join().
  std::chrono::steady_clock::duration took() const { return took_; }
  // Waits for the end and returns what the work returned.
  std::string join() {
    thread_.join();
    thread_ = std::thread([] {});
    return result_;
  }

 private:
  std::shared_ptr<platform::StopSignal> signal_;
  std::atomic<bool> done_{false};
  std::string result_;
  std::chrono::steady_clock::duration took_{};
  std::thread thread_;
};

inline void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace quill::test
