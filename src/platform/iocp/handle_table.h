// Handles of the completion-port layer: values from one process-wide counter, shared by
// sockets, ports, heaps, threads and lock sections. A value is always 1 to 2^31-1, so that it
// stays a positive int wherever a caller keeps it as one; the counter wraps within that range
// and skips any value still live, so no two live objects ever share a value. A value is handed
// out again only after the counter went once round the whole range, and never while its
// earlier object lives; callers that keep values of closed objects tell them apart by stamps of
// their own. Safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>

namespace quill::platform {

using Handle = std::uint32_t;

inline constexpr Handle kLargestHandle = 0x7FFFFFFF;

enum class HandleKind : std::uint8_t { kSocket, kPort, kHeap, kThread, kLockSection, kCount };

// Test hook: the counter's next value becomes `value` (1 to kLargestHandle).
void set_next_handle_value_for_testing(Handle value);

namespace detail {

// The process-wide registry behind every HandleTable. Lookups lock one of many shards only.
Handle register_handle(HandleKind kind, std::shared_ptr<void> object);
std::shared_ptr<void> find_handle(HandleKind kind, Handle handle);
std::shared_ptr<void> remove_handle(HandleKind kind, Handle handle);
std::size_t live_handle_count(HandleKind kind);

}  // namespace detail

// One kind of object by handle. The object stays alive for whoever holds the returned pointer,
// also after its handle was removed.
template <class T>
class HandleTable {
 public:
  explicit HandleTable(HandleKind kind) : kind_(kind) {}
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Gives the new handle, or 0 when every value is live.
  Handle insert(std::shared_ptr<T> object) {
    return detail::register_handle(kind_, std::move(object));
  }

  std::shared_ptr<T> find(Handle handle) const {
    return std::static_pointer_cast<T>(detail::find_handle(kind_, handle));
  }

  // Forgets the handle; gives the object, or null when the handle was unknown.
  std::shared_ptr<T> remove(Handle handle) {
    return std::static_pointer_cast<T>(detail::remove_handle(kind_, handle));
  }

  std::size_t size() const { return detail::live_handle_count(kind_); }

 private:
  const HandleKind kind_;
};

}  // namespace quill::platform
