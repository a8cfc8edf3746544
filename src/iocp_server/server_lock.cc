/*
 * Implements ServerLock and ServerThread over platform lock handles and thread spawning; each
 * method keeps its stored handle in step with what the platform holds.
 */
#include "iocp_server/server_lock.h"

#include "platform/iocp/lock_handles.h"
#include "platform/iocp/threads.h"

namespace quill::iocp {

Handle ServerLock::create_section() {
  if (section_handle != 0) platform::delete_lock_handle(section_handle);
  section_handle = platform::create_lock_handle();
  return section_handle;
}

bool ServerLock::delete_section() {
  if (section_handle == 0) return true;
  // On refusal the handle stays stored, so the caller can see it is still held.
  if (!platform::delete_lock_handle(section_handle)) return false;
  section_handle = 0;
  return true;
}

void ServerLock::leave_section() { platform::leave_lock_handle(section_handle); }

void ServerLock::enter_section() { platform::enter_lock_handle(section_handle); }

Handle ServerThread::spawn_thread(std::function<int(int)> routine, int parameter, int) {
  if (thread_handle > 0) close_thread_handle();
  thread_handle = platform::spawn_thread(
      [routine = std::move(routine), parameter] { return routine ? routine(parameter) : 0; });
  return thread_handle;
}

bool ServerThread::close_thread_handle() {
  bool closed = platform::close_thread_handle(thread_handle);
  // Zeroed even when closing failed, so no later call closes it again.
  thread_handle = 0;
  return closed;
}

}  // namespace quill::iocp
