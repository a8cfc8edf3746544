// The server module's lock and thread classes. Both versions of the module use these same
// classes.
//
// ServerLock: a reentrant lock over a critical section by handle (platform/iocp/lock_handles.h).
// A copy shares the section of its original; the section is deleted once, by whichever of the
// two is destroyed first (the other's delete is refused and it keeps its stale handle, on
// which enter and leave do nothing). Any thread may enter and leave; the fields themselves are
// changed only by one thread at a time (start-up, start, stop, exit).
//
// ServerThread: the handle of one thread. Closing the handle neither waits for nor stops the
// thread.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/iocp/handle_table.h"

namespace quill::iocp {

using platform::Handle;

class ServerLock {
 public:
  ServerLock() { create_section(); }
  ~ServerLock() { delete_section(); }  // destroy_server_lock
  ServerLock(const ServerLock& other) : section_handle(other.section_handle) {}  // copy
  ServerLock& operator=(const ServerLock&) = delete;

  // Replaces the held section (deleting it first) by a new one; gives its handle.
  Handle create_section();
  // True with no section or when the section was deleted; false when the registry refused.
  bool delete_section();
  void leave_section();
  void enter_section();

  Handle section_handle = 0;
};

// Holds a ServerLock for a scope.
class ServerLockGuard {
 public:
  explicit ServerLockGuard(ServerLock& lock) : lock_(lock) { lock_.enter_section(); }
  ~ServerLockGuard() { lock_.leave_section(); }
  ServerLockGuard(const ServerLockGuard&) = delete;
  ServerLockGuard& operator=(const ServerLockGuard&) = delete;

 private:
  ServerLock& lock_;
};

class ServerThread {
 public:
  ServerThread() = default;
  ~ServerThread() {  // destroy_server_thread: a running thread keeps running
    if (thread_handle > 0) close_thread_handle();
  }
  ServerThread(const ServerThread& other) : thread_handle(other.thread_handle) {}  // copy
  ServerThread& operator=(const ServerThread&) = delete;

  // Starts `routine` with `parameter`; gives the handle (also stored), 0 on failure. A handle
  // still held is closed first, so that it is not lost.
  Handle spawn_thread(std::function<int(int)> routine, int parameter, int creation_flags = 0);
  // Offered for completeness: threads are never suspended or killed from outside here, so
  // these do nothing.
  void suspend_thread() {}
  void resume_thread() {}
  void terminate_thread() {}
  // True when the handle was open; the handle is 0 afterwards in either case.
  bool close_thread_handle();

  Handle thread_handle = 0;
};

}  // namespace quill::iocp
