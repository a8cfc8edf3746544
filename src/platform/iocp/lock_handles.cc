#include "platform/iocp/lock_handles.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/iocp/spin_mutex.h"

namespace quill::platform {
namespace {

// A reentrant lock that knows its owner, so that a leave by a thread that does not hold it
// can be ignored instead of corrupting the lock. Only the owner changes `depth_`; `owner_` is
// read by any thread but can equal the reader's id only if the reader itself stored it.
class ReentrantSection {
 public:
  void enter() {
    const auto self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    mu_.lock();
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }

  void leave() {
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
    if (--depth_ == 0) {
      owner_.store(std::thread::id(), std::memory_order_relaxed);
      mu_.unlock();
    }
  }

  bool held_by_caller() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

  // Once deleted, a section is never entered again through a pointer cached before.
  void mark_deleted() { deleted_.store(true, std::memory_order_release); }
  bool deleted() const { return deleted_.load(std::memory_order_acquire); }

 private:
  SpinMutex mu_;  // sections are held for short steps
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;
  std::atomic<bool> deleted_{false};
};

HandleTable<ReentrantSection>& sections() {
  static auto* table = new HandleTable<ReentrantSection>(HandleKind::kLockSection);
  return *table;
}

// Sections a thread used last, so that entering and leaving a busy section (a lock that many
// threads share) looks nothing up in the shared handle registry.
struct CachedSection {
  Handle handle = 0;
  std::shared_ptr<ReentrantSection> section;
};
constexpr std::size_t kSectionCacheSize = 32;  // a power of two
thread_local std::array<CachedSection, kSectionCacheSize> t_sections;

ReentrantSection* find_section(Handle handle) {
  CachedSection& cached = t_sections[handle & (kSectionCacheSize - 1)];
  if (cached.handle == handle && cached.section && !cached.section->deleted()) {
    return cached.section.get();
  }
  auto found = sections().find(handle);
  if (!found) return nullptr;
  cached.handle = handle;
  cached.section = std::move(found);
  return cached.section.get();
}

}  // namespace

Handle create_lock_handle() { return sections().insert(std::make_shared<ReentrantSection>()); }

bool delete_lock_handle(Handle handle) {
  auto section = sections().remove(handle);
  if (!section) return false;
  section->mark_deleted();
  return true;
}

void enter_lock_handle(Handle handle) {
  if (ReentrantSection* section = find_section(handle)) section->enter();
}

void leave_lock_handle(Handle handle) {
  if (ReentrantSection* section = find_section(handle)) section->leave();
}

bool lock_handle_held(Handle handle) {
  const auto section = sections().find(handle);
  return section && section->held_by_caller();
}

}  // namespace quill::platform
