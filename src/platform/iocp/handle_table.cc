/*
 * Keeps every live handle of the layer in one registry. A shared atomic counter proposes values,
 * 64 sharded maps keyed by the value's low bits hold each object with its kind, and per-kind
 * counters track how many are live. HandleTable's register, find and remove calls all pass through
 * here, and find and remove check the kind, so a port's value is never found as a socket. The file
 * also holds each thread's last-error value and the errno-to-platform-code mapping.
 */
#include "platform/iocp/handle_table.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "platform/iocp/error_codes.h"
#include "platform/iocp/spin_mutex.h"

namespace quill::platform {
namespace {

// One value per thread, so one thread's failure never overwrites what another thread reads.
thread_local int t_last_error = 0;

constexpr std::size_t kShardCount = 64;  // a power of two

struct Entry {
  HandleKind kind;
  std::shared_ptr<void> object;
};

// Handles in a shard are those with the same low bits, so consecutive values spread evenly.
struct alignas(64) Shard {
  SpinMutex mu;
  std::unordered_map<Handle, Entry> entries;
};

class Registry {
 public:
  Handle insert(HandleKind kind, std::shared_ptr<void> object) {
    // Each value is tried once per round of the counter: a full round of live values fails.
    for (std::uint64_t tries = 0; tries < kLargestHandle; ++tries) {
      // The counter taken modulo the range, plus 1: a counter of 0 gives 1, and a counter of
      // kLargestHandle wraps back to 1.
      const Handle handle =
          static_cast<Handle>(next_.fetch_add(1, std::memory_order_relaxed) % kLargestHandle + 1);
      Shard& shard = shard_of(handle);
      std::scoped_lock lock(shard.mu);
      // A value whose earlier object is still registered is skipped, and the loop takes the next
      // counter value.
      if (shard.entries.count(handle) != 0) continue;  // still live: skipped
      shard.entries.emplace(handle, Entry{kind, std::move(object)});
      counts_[static_cast<int>(kind)].fetch_add(1, std::memory_order_relaxed);
      return handle;
    }
    return 0;
  }

  std::shared_ptr<void> find(HandleKind kind, Handle handle) {
    Shard& shard = shard_of(handle);
    std::scoped_lock lock(shard.mu);
    auto it = shard.entries.find(handle);
    if (it == shard.entries.end() || it->second.kind != kind) return nullptr;
    return it->second.object;
  }

  std::shared_ptr<void> remove(HandleKind kind, Handle handle) {
    std::shared_ptr<void> object;
    {
      Shard& shard = shard_of(handle);
      std::scoped_lock lock(shard.mu);
      auto it = shard.entries.find(handle);
      if (it == shard.entries.end() || it->second.kind != kind) return nullptr;
      object = std::move(it->second.object);
      shard.entries.erase(it);
    }
    // The per-kind count is updated only after a removal succeeds, so an unknown or wrong-kind
    // handle leaves it as it was.
    counts_[static_cast<int>(kind)].fetch_sub(1, std::memory_order_relaxed);
    return object;
  }

  std::size_t count(HandleKind kind) const {
    return counts_[static_cast<int>(kind)].load(std::memory_order_relaxed);
  }

  void set_next(Handle value) {
    // Stores one less than the wanted value because insert adds 1. For example, 5 stores 4, and
    // the next insert gives 4 % kLargestHandle + 1 = 5.
    next_.store(value == 0 ? 0 : (value - 1) % kLargestHandle, std::memory_order_relaxed);
  }

 private:
  // The mask keeps the low 6 bits, so handles 1 and 65 share shard 1.
  Shard& shard_of(Handle handle) { return shards_[handle & (kShardCount - 1)]; }

  // The next value is this count modulo the range, plus 1: 64 bits never run out.
  std::atomic<std::uint64_t> next_{0};
  Shard shards_[kShardCount];
  std::atomic<std::size_t> counts_[static_cast<int>(HandleKind::kCount)] = {};
};

// Never destroyed: threads that outlive static destruction may still look handles up.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

}  // namespace

void set_next_handle_value_for_testing(Handle value) { registry().set_next(value); }

namespace detail {

Handle register_handle(HandleKind kind, std::shared_ptr<void> object) {
  return registry().insert(kind, std::move(object));
}

std::shared_ptr<void> find_handle(HandleKind kind, Handle handle) {
  // Values outside 1 to kLargestHandle are never registered, so they are turned away without
  // locking a shard.
  if (handle == 0 || handle > kLargestHandle) return nullptr;
  return registry().find(kind, handle);
}

std::shared_ptr<void> remove_handle(HandleKind kind, Handle handle) {
  if (handle == 0 || handle > kLargestHandle) return nullptr;
  return registry().remove(kind, handle);
}

std::size_t live_handle_count(HandleKind kind) { return registry().count(kind); }

}  // namespace detail

int last_error() { return t_last_error; }

void set_last_error(int code) { t_last_error = code; }

int socket_error_from_errno(int error_number) {
  switch (error_number) {
    case ECONNRESET:
    case EPIPE:
    case ENOTCONN:
    case ESHUTDOWN:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return kErrorNetnameDeleted;
    case ECONNABORTED:
      return kErrorConnectionAborted;
    case ETIMEDOUT:
      return kErrorSemTimeout;
    case EADDRINUSE:
      return kWsaAddressInUse;
    case EADDRNOTAVAIL:
      return kWsaAddressNotAvailable;
    case EACCES:
    case EPERM:
      return kWsaAccessDenied;
    case EMFILE:
    case ENFILE:
      return kWsaTooManySockets;
    case ENOBUFS:
    case ENOMEM:
      return kWsaNoBuffers;
    case EBADF:
    case ENOTSOCK:
      return kWsaNotSocket;
    case ENETDOWN:
      return kWsaNetworkDown;
    // Any errno not listed above is reported as an invalid argument.
    default:
      return kWsaInvalidArgument;
  }
}

}  // namespace quill::platform
