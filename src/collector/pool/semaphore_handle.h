// SemaphoreHandle: the operations on a named counting semaphore. The object owns nothing:
// its owner keeps the handle (an int32, 0 for none) and passes it to every operation.
// See platform/named_semaphore.h for how names are shared between processes, and for how a
// wait ends early on a stop request. Safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/named_semaphore.h"

namespace quill::collector {

class SemaphoreHandle {
 public:
  SemaphoreHandle() = default;
  SemaphoreHandle(const SemaphoreHandle&) = delete;
  SemaphoreHandle& operator=(const SemaphoreHandle&) = delete;

  // A new semaphore with initial count = maximum = `count`, or the open one of that name.
  // 0 on failure (a count below 1 included).
  int32_t create_semaphore(int32_t count, std::string_view name);

  // Takes one unit; a time-out of 1 or more waits at most that long, none, 0 or negative
  // without limit. The outcome needs no checking; it says why the wait ended (a stop
  // request of the calling thread, or closing the handle, ends it too).
  platform::SemaphoreWait wait_semaphore(int32_t handle,
                                         std::optional<int32_t> timeout_ms = std::nullopt);

  // Gives units back (default 1); above the maximum it fails silently.
  void release_semaphore(int32_t handle, std::optional<int32_t> units = std::nullopt);

  // True when the handle was open and is now closed.
  bool close_semaphore(int32_t handle);

  // Lets go of the name at once while the handle stays usable (see
  // platform::release_named_semaphore_name); true when the handle is open.
  bool release_name(int32_t handle);
};

}  // namespace quill::collector
