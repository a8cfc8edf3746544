// Threads that the window starts and asks to stop: the collection thread of each run.
//
// `create_thread` runs a routine on a new thread that carries its own stop signal.
// `force_terminate_thread` asks it to stop, wakes it from any wait, and waits about a second
// for it to end. Threads are never killed: they end at their next stop check. Called from
// the window thread; the `*_unless_stopped` gates from the started thread. Safe for
// concurrent use.
#pragma once

#include <cstdint>
#include <functional>

namespace quill::collector {

using ThreadRoutine = void (*)(std::int32_t);

// Starts `routine(parameter)` on a new thread. Returns its handle (above 0), or 0 on failure.
std::int32_t create_thread(ThreadRoutine routine, std::int32_t parameter);

// Asks the thread to stop and waits until it has ended. True when it has ended (also when it
// had already ended on its own); false for an unknown handle or a thread still running after
// the wait. Either way, once this returns the thread runs no further gated action.
bool force_terminate_thread(std::int32_t handle);

// True while the thread of `handle` is running.
bool thread_is_running(std::int32_t handle);

// Runs `action` on the calling thread unless it has been asked to stop; returns whether it
// ran. A thread started by `create_thread` runs it under its stop gate, so that an action
// never starts after `force_terminate_thread` has returned for it.
bool run_unless_stopped(const std::function<void()>& action);

}  // namespace quill::collector
