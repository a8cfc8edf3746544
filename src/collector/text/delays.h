// Waits for background threads, and the event steps they take after each slice.
//
// The timed waits sleep in 15 ms slices bounded by the millisecond tick count and take an
// event step after every slice. Linux threads have no message queue, so the event steps do
// nothing here; they keep their names and call sites. Every sleep ends early once the
// calling thread is asked to stop (platform/thread_stop.h), so a stop takes effect within
// one slice; the wait then returns at once.
//
// Any thread may call these; they take no lock and touch no shared state.
#pragma once

#include <cstdint>
#include <functional>

namespace quill::collector {

inline constexpr int kSliceMs = 15;

// Waits `duration_ms` in slices; after each sleep pump_events_if_input(). Always true.
bool delay_with_events(int duration_ms);
// Waits `duration_ms` in slices; after each sleep pump_events().
void delay_in_slices(int duration_ms);
// Processes the calling thread's pending messages only when input waits.
void pump_events_if_input();
// The same as pump_events_if_input, under the name some callers use.
void yield_to_input();
// Processes the calling thread's pending messages.
void pump_events();

// Sleeps the calling thread (negative counts as 0), waking early on a stop request.
void sleep_milliseconds(int ms);

// The parts of a timed wait, replaceable in tests.
struct SlicedWaitHooks {
  // Sleeps ms milliseconds; returns true when it ended early because of a stop request.
  std::function<bool(int ms)> sleep;
  // The millisecond tick count (wraps at 2^32).
  std::function<uint32_t()> ticks;
  // Taken after every sleep.
  std::function<void()> event_step;
};

// The wait shared by delay_with_events and delay_in_slices:
// below 15 ms one sleep and one event step; otherwise slices = d / 15, rest = d % 15; sleep
// 15 ms and step until the slice count is reached or the ticks show the whole duration;
// then, if the ticks still show less and rest > 0, sleep rest and step once more. A stopped
// sleep ends the wait at once. Negative durations count as 0.
void run_sliced_wait(int duration_ms, const SlicedWaitHooks& hooks);

// Test seam: while it lives, delay_with_events and delay_in_slices on the thread that made it
// wait through `hooks` instead of the real sleep, tick count and event step. Other threads
// are not affected. Scopes nest; each restores the one before it.
class ScopedWaitHooks {
 public:
  explicit ScopedWaitHooks(SlicedWaitHooks hooks);
  ~ScopedWaitHooks();
  ScopedWaitHooks(const ScopedWaitHooks&) = delete;
  ScopedWaitHooks& operator=(const ScopedWaitHooks&) = delete;

 private:
  SlicedWaitHooks hooks_;
  const SlicedWaitHooks* previous_;
};

}  // namespace quill::collector
