#include "collector/text/delays.h"

#include <utility>

#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/thread_stop.h"

namespace quill::collector {
namespace {

bool real_sleep(int ms) { return platform::sleep_unless_stopped(ms); }

// The calling thread's test hooks (ScopedWaitHooks), or null.
thread_local const SlicedWaitHooks* t_test_hooks = nullptr;

const SlicedWaitHooks& hooks_with(void (*event_step)()) {
  if (t_test_hooks) return *t_test_hooks;
  // One set per event step; built once, never changed, never destroyed (threads may still
  // wait while static objects are torn down).
  static const SlicedWaitHooks& with_input =
      *new SlicedWaitHooks{real_sleep, platform::tick_count, pump_events_if_input};
  static const SlicedWaitHooks& always =
      *new SlicedWaitHooks{real_sleep, platform::tick_count, pump_events};
  return event_step == pump_events ? always : with_input;
}

}  // namespace

void run_sliced_wait(int duration_ms, const SlicedWaitHooks& hooks) {
  if (duration_ms < 0) duration_ms = 0;
  if (duration_ms < kSliceMs) {
    if (hooks.sleep(duration_ms)) return;
    hooks.event_step();
    return;
  }
  const uint32_t started = hooks.ticks();
  const int slices = duration_ms / kSliceMs;
  const int rest = duration_ms % kSliceMs;
  // Unsigned difference: a wrap of the tick count still gives the true elapsed time.
  uint32_t elapsed = 0;
  for (int done = 0; done < slices;) {
    if (hooks.sleep(kSliceMs)) return;
    hooks.event_step();
    ++done;
    elapsed = hooks.ticks() - started;
    if (elapsed >= static_cast<uint32_t>(duration_ms)) return;
  }
  if (rest > 0) {
    if (hooks.sleep(rest)) return;
    hooks.event_step();
  }
}

ScopedWaitHooks::ScopedWaitHooks(SlicedWaitHooks hooks)
    : hooks_(std::move(hooks)), previous_(t_test_hooks) {
  t_test_hooks = &hooks_;
}

ScopedWaitHooks::~ScopedWaitHooks() { t_test_hooks = previous_; }

bool delay_with_events(int duration_ms) {
  run_sliced_wait(duration_ms, hooks_with(pump_events_if_input));
  return true;
}

void delay_in_slices(int duration_ms) { run_sliced_wait(duration_ms, hooks_with(pump_events)); }

void pump_events_if_input() {
  if (platform::input_waiting()) platform::pump_pending_messages();
}

void yield_to_input() { pump_events_if_input(); }

void pump_events() { platform::pump_pending_messages(); }

void sleep_milliseconds(int ms) { platform::sleep_unless_stopped(ms); }

}  // namespace quill::collector
