/*
 * Thin wrappers that pass integer semaphore handles to the platform's named-semaphore calls and
 * return the platform's result unchanged.
 */
#include "collector/pool/semaphore_handle.h"

namespace quill::collector {

int32_t SemaphoreHandle::create_semaphore(int32_t count, std::string_view name) {
  return platform::create_named_semaphore(count, name);
}

platform::SemaphoreWait SemaphoreHandle::wait_semaphore(int32_t handle,
                                                        std::optional<int32_t> timeout_ms) {
  std::optional<int> t;
  // A timeout below 1 ms, or none at all, passes no timeout to the platform wait.
  if (timeout_ms && *timeout_ms >= 1) t = *timeout_ms;
  return platform::wait_named_semaphore(handle, t);
}

void SemaphoreHandle::release_semaphore(int32_t handle, std::optional<int32_t> units) {
  // When no count is given, one unit is released.
  platform::release_named_semaphore(handle, units.value_or(1));
}

bool SemaphoreHandle::close_semaphore(int32_t handle) {
  return platform::close_named_semaphore(handle);
}

// Releases the semaphore's name through the platform, separately from closing the handle.
bool SemaphoreHandle::release_name(int32_t handle) {
  return platform::release_named_semaphore_name(handle);
}

}  // namespace quill::collector
