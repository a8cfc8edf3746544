#include "platform/iocp/heaps.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

#include "platform/iocp/error_codes.h"

namespace quill::platform {
namespace {

class Heap {
 public:
  Heap() = default;
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  ~Heap() {
    for (void* block : blocks_) std::free(block);
  }

  void* alloc(std::size_t size, bool zero) {
    void* block = zero ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
    if (block == nullptr) throw std::bad_alloc();
    std::scoped_lock lock(mu_);
    blocks_.insert(block);
    return block;
  }

  bool free(void* block) {
    {
      std::scoped_lock lock(mu_);
      if (blocks_.erase(block) == 0) return false;
    }
    std::free(block);
    return true;
  }

  std::size_t count() {
    std::scoped_lock lock(mu_);
    return blocks_.size();
  }

 private:
  std::mutex mu_;
  std::unordered_set<void*> blocks_;
};

HandleTable<Heap>& heaps() {
  static auto* table = new HandleTable<Heap>;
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
  if (heaps().remove(heap)) return true;
  set_last_error(kErrorInvalidHandle);
  return false;
}

std::shared_ptr<const void> keep_heap_alive(Handle heap) { return heaps().find(heap); }

std::size_t heap_block_count(Handle heap) {
  auto object = heaps().find(heap);
  return object ? object->count() : 0;
}

}  // namespace quill::platform
