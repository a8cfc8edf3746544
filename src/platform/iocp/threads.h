// Threads by handle. Closing a handle neither waits for nor stops its thread (it runs on,
// detached); joining waits for the end of a thread whose handle is still open. No thread is
// suspended or killed from outside. Safe for concurrent use.
#pragma once

#include <functional>

#include "platform/iocp/handle_table.h"

namespace quill::platform {

// Starts `routine` on a new thread; gives its handle, or 0 when the thread was not created.
Handle spawn_thread(std::function<int()> routine);
// False for 0 or an unknown handle.
bool close_thread_handle(Handle handle);
// Waits for the thread to end. False for an unknown handle or the calling thread itself.
bool join_thread(Handle handle);
// True when `handle` is the calling thread.
bool is_current_thread(Handle handle);
// The exit code of an ended thread, or -1 while it runs or for an unknown handle.
int thread_exit_code(Handle handle);

// Test hook: the `nth` spawn from now on (1: the next) fails as when no thread can be created,
// once `before_failing`, when given, has returned on the spawning thread; 0 cancels.
void fail_thread_spawn_for_testing(int nth, std::function<void()> before_failing = {});

}  // namespace quill::platform
