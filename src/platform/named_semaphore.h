// Named counting semaphores shared by every process of the same user.
//
// A semaphore is created with initial count = maximum = the given count. Creating under a
// name that any live process of this user holds open returns that same semaphore, with its
// current count and the maximum it was first made with; the count given is then ignored.
// The semaphore vanishes when its last holder closes it or ends (also by a crash or
// SIGKILL): a later create starts afresh.
//
// How: each name has a small file in a private per-user folder (/dev/shm/quill-sem-<uid>)
// that holds the count and the maximum; every holder maps it shared and keeps a shared
// flock on it. The kernel drops a dead process's flocks, so "no live holder" is "an
// exclusive flock can be taken", and create then starts afresh. The count changes only by
// compare-and-swap (a release that would pass the maximum changes nothing), waiters sleep on
// a process-shared futex, so no lock is ever held across a wait and a holder dying at any
// point leaves the semaphore consistent. A per-name guard flock serialises creates and
// closes; waiting for it is bounded (about 5 s), so a stuck peer makes create fail with 0
// rather than hang.
//
// Handles are process-wide int32 values, never 0, never reused. An operation on a closed or
// unknown handle does nothing (waits and releases fail, close gives false) and touches no
// freed memory; a handle closed while another thread waits on it stays valid for that wait,
// which then ends within one poll step.
//
// Waits poll in steps of at most kSemaphorePollMs, so they also end early when the calling
// thread is asked to stop (its StopSignal or program_closing, platform/thread_stop.h) and
// when the handle is closed. The pool's stop therefore wakes its manager from a wait by
// requesting a stop on the manager's StopSignal (or by closing the handle).
//
// Tests that use fixed names set a scope of their own (set_semaphore_scope), so that test
// processes running side by side do not share semaphores. Safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quill::platform {

using SemaphoreId = int32_t;

inline constexpr int kSemaphorePollMs = 20;

// Creates or opens the semaphore `name` (any bytes; an empty name makes one no other create
// can reach). Returns 0 when `count` is below 1 or the system refuses.
SemaphoreId create_named_semaphore(int32_t count, std::string_view name);

enum class SemaphoreWait {
  kAcquired,  // one unit taken
  kTimedOut,
  kStopped,  // the calling thread was asked to stop, or the handle was closed
  kFailed,   // unknown handle or system error
};
// Takes one unit, waiting at most `timeout_ms` (nullopt, 0 or negative: without limit).
SemaphoreWait wait_named_semaphore(SemaphoreId id, std::optional<int> timeout_ms = std::nullopt);

// Gives `units` back. False, changing nothing, when the count would exceed the maximum,
// units is below 1, or the handle is unknown.
bool release_named_semaphore(SemaphoreId id, int32_t units = 1);

// Closes the handle; true when it was open.
bool close_named_semaphore(SemaphoreId id);

// Gives up this handle's hold on the name but keeps the handle usable for waits and
// releases, as if it were closed for every later create: the name vanishes when no other
// holder remains, and a create then starts afresh. Closing the handle later leaves the name
// alone. True when the handle is open.
bool release_named_semaphore_name(SemaphoreId id);

// Diagnostics (tests): the current count and the maximum; nullopt for an unknown handle.
std::optional<int32_t> named_semaphore_count(SemaphoreId id);
std::optional<int32_t> named_semaphore_maximum(SemaphoreId id);

// A prefix that separates this process's names from other programs' (default: none). Set it
// before the first create; every process that should share a name must use the same scope.
void set_semaphore_scope(std::string_view scope);

}  // namespace quill::platform
