// Handles of the completion-port layer: 32-bit values from one process-wide counter, shared by
// sockets, ports, heaps, threads and lock sections. A value is never 0 and never handed out
// twice while the program runs, so a stale value kept in a record can never reach another
// object: it simply fails as an unknown handle. Safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace quill::platform {

using Handle = std::uint32_t;

// The next unused handle value, or 0 once the 32-bit range is spent.
Handle next_handle_value();

// One kind of object by handle. Lookups share a reader lock; the object stays alive for
// whoever holds the returned pointer, also after its handle was removed.
template <class T>
class HandleTable {
 public:
  Handle insert(std::shared_ptr<T> object) {
    Handle handle = next_handle_value();
    if (handle == 0) return 0;
    std::unique_lock lock(mu_);
    objects_.emplace(handle, std::move(object));
    return handle;
  }

  std::shared_ptr<T> find(Handle handle) const {
    std::shared_lock lock(mu_);
    auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : it->second;
  }

  // Forgets the handle; gives the object, or null when the handle was unknown.
  std::shared_ptr<T> remove(Handle handle) {
    std::unique_lock lock(mu_);
    auto it = objects_.find(handle);
    if (it == objects_.end()) return nullptr;
    std::shared_ptr<T> object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

  std::size_t size() const {
    std::shared_lock lock(mu_);
    return objects_.size();
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<Handle, std::shared_ptr<T>> objects_;
};

}  // namespace quill::platform
