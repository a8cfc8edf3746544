// Cooperative stop requests for the program's own threads.
//
// No thread is suspended or killed from outside. A thread that can be stopped installs a
// StopSignal for itself (ScopedStopSignal); whoever wants it to end calls request_stop().
// Every wait of the program (the delay routines, the back-pressure wait, HTTP transfers)
// checks the calling thread's signal and ends early once a stop is requested; waits on
// the signal itself wake at once. `program_closing` is the same request for every thread,
// raised when the window closes. Safe for concurrent use.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quill::platform {

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void request_stop();
  bool stop_requested() const { return stopped_.load(std::memory_order_acquire); }

  // Sleeps up to `duration`; returns true at once when a stop is (or becomes) requested.
  bool wait_for(std::chrono::milliseconds duration);

 private:
  std::atomic<bool> stopped_{false};
  std::mutex mu_;
  std::condition_variable cv_;
};

// Installs `signal` as the calling thread's stop signal for the scope's lifetime.
class ScopedStopSignal {
 public:
  explicit ScopedStopSignal(std::shared_ptr<StopSignal> signal);
  ~ScopedStopSignal();
  ScopedStopSignal(const ScopedStopSignal&) = delete;
  ScopedStopSignal& operator=(const ScopedStopSignal&) = delete;

 private:
  std::shared_ptr<StopSignal> previous_;
};

// The calling thread's signal, or null when it has none.
const std::shared_ptr<StopSignal>& current_stop_signal();

// Raised once when the program is closing; never cleared (tests may reset it).
void set_program_closing(bool closing = true);
bool program_closing();

// True when the calling thread should stop: its own signal, or the program closing.
bool stop_requested_for_this_thread();

// Sleeps `ms` milliseconds on the calling thread (negative counts as 0), waking early when
// the thread is asked to stop. Returns true when it ended early because of a stop.
bool sleep_unless_stopped(int ms);

}  // namespace quill::platform
