/*
 * Private heaps. Each Heap records the address of every block it hands out, in 16 sets sharded by
 * address. free therefore refuses a pointer the heap does not hold, and destruction releases every
 * block still recorded. Heaps are reached through the shared handle table, whose shared_ptr keeps
 * a Heap and its blocks alive until the last holder drops it, even after its handle is removed.
 */
#include "platform/iocp/heaps.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/iocp/error_codes.h"
#include "platform/iocp/spin_mutex.h"

namespace quill::platform {
namespace {

// The blocks a heap holds, in shards by address, so that threads allocating and freeing at
// the same time rarely wait for each other.
class Heap {
 public:
  Heap() = default;
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  // Runs only when the last shared_ptr is dropped, which may be well after heap_destroy removed
  // the handle.
  ~Heap() {
    for (auto& shard : shards_) {
      for (void* block : shard.blocks) std::free(block);
    }
  }

  void* alloc(std::size_t size, bool zero) {
    // A request of 0 bytes still gets one byte, so each block has its own non-null address for the
    // set to track.
    void* block = zero ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
    if (block == nullptr) throw std::bad_alloc();
    Shard& shard = shard_of(block);
    std::scoped_lock lock(shard.mu);
    shard.blocks.insert(block);
    return block;
  }

  bool free(void* block) {
    {
      Shard& shard = shard_of(block);
      std::scoped_lock lock(shard.mu);
      // A block that is not in the set (already freed, or from elsewhere) is refused and never
      // passed to std::free.
      if (shard.blocks.erase(block) == 0) return false;
    }
    std::free(block);
    return true;
  }

  std::size_t count() {
    std::size_t total = 0;
    for (auto& shard : shards_) {
      std::scoped_lock lock(shard.mu);
      total += shard.blocks.size();
    }
    return total;
  }

 private:
  static constexpr std::size_t kShardCount = 16;  // a power of two

  struct alignas(64) Shard {
    SpinMutex mu;
    std::unordered_set<void*> blocks;
  };

  Shard& shard_of(const void* block) {
    const auto bits = reinterpret_cast<std::uintptr_t>(block);
    // Allocator addresses are aligned, so their lowest bits rarely differ. Mixing two shifts
    // spreads them: address 0x1000 gives 0x100 ^ 0x1 = 0x101, masked to shard 1.
    return shards_[(bits >> 4 ^ bits >> 12) & (kShardCount - 1)];
  }

  Shard shards_[kShardCount];
};

HandleTable<Heap>& heaps() {
  static auto* table = new HandleTable<Heap>(HandleKind::kHeap);
  return *table;
}

std::shared_ptr<Heap> find_heap(Handle handle) {
  auto heap = heaps().find(handle);
  if (!heap) set_last_error(kErrorInvalidHandle);
  return heap;
}

}  // namespace

Handle heap_create() { return heaps().insert(std::make_shared<Heap>()); }

void* heap_alloc(Handle heap, std::size_t size, bool zero) {
  auto object = find_heap(heap);
  return object ? object->alloc(size, zero) : nullptr;
}

bool heap_free(Handle heap, void* block) {
  auto object = find_heap(heap);
  if (!object) return false;
  if (!object->free(block)) {
    set_last_error(kWsaInvalidArgument);
    return false;
  }
  return true;
}

bool heap_destroy(Handle heap) {
  // Only the handle goes away here; the memory goes once every keep_heap_alive reference is
  // dropped as well.
  if (heaps().remove(heap)) return true;
  set_last_error(kErrorInvalidHandle);
  return false;
}

std::shared_ptr<const void> keep_heap_alive(Handle heap) { return heaps().find(heap); }

std::size_t heap_block_count(Handle heap) {
  auto object = heaps().find(heap);
  // Unlike the other calls, an unknown heap here gives 0 without setting the last error.
  return object ? object->count() : 0;
}

}  // namespace quill::platform
