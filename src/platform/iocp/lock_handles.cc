#include "platform/iocp/lock_handles.h"

#include <condition_variable>
#include <thread>

namespace quill::platform {
namespace {

// A reentrant lock that knows its owner, so that a leave by a thread that does not hold it
// can be ignored instead of corrupting the lock.
class ReentrantSection {
 public:
  void enter() {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mu_);
    if (depth_ > 0 && owner_ == self) {
      ++depth_;
      return;
    }
    free_.wait(lock, [this] { return depth_ == 0; });
    owner_ = self;
    depth_ = 1;
  }

  void leave() {
    std::unique_lock lock(mu_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
    if (--depth_ == 0) {
      owner_ = {};
      lock.unlock();
      free_.notify_one();
    }
  }

  bool held_by_caller() {
    std::scoped_lock lock(mu_);
    return depth_ > 0 && owner_ == std::this_thread::get_id();
  }

 private:
  std::mutex mu_;
  std::condition_variable free_;
  std::thread::id owner_;
  int depth_ = 0;
};

HandleTable<ReentrantSection>& sections() {
  static auto* table = new HandleTable<ReentrantSection>;
  return *table;
}

}  // namespace

Handle create_lock_handle() { return sections().insert(std::make_shared<ReentrantSection>()); }

bool delete_lock_handle(Handle handle) { return handle != 0 && sections().remove(handle); }

void enter_lock_handle(Handle handle) {
  if (auto section = sections().find(handle)) section->enter();
}

void leave_lock_handle(Handle handle) {
  if (auto section = sections().find(handle)) section->leave();
}

bool lock_handle_held(Handle handle) {
  auto section = sections().find(handle);
  return section && section->held_by_caller();
}

}  // namespace quill::platform
