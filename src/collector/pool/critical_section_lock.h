// CriticalSectionLock: a recursive mutual-exclusion lock. The holding thread may enter again
// and must leave as often as it entered; others block without time-out. lock()/unlock() let
// std::scoped_lock and std::unique_lock hold it. Safe for concurrent use; non-copyable.
#pragma once

#include <mutex>

namespace quill::collector {

class CriticalSectionLock {
 public:
  CriticalSectionLock() = default;
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

  void enter_lock();
  void leave_lock();

  void lock() { enter_lock(); }
  void unlock() { leave_lock(); }
  bool try_lock();

 private:
  std::recursive_mutex section_;
};

}  // namespace quill::collector
