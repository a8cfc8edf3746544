#include "platform/named_semaphore.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/thread_stop.h"

namespace quill::platform {
namespace {

// The semaphore itself, in the name's lock file, mapped shared by every holder. The count
// changes only by compare-and-swap, so a holder dying at any moment leaves it consistent;
// waiters sleep on it with a process-shared futex.
struct SharedState {
  std::atomic<int32_t> count;
  int32_t maximum;
};
static_assert(std::atomic<int32_t>::is_always_lock_free);

// One open handle. Shared by the handle table and the waits running on it, so that closing
// the handle never unmaps memory a wait still uses.
struct Holder {
  // Keeps the shared flock that marks this handle as a holder of the name; -1 once the
  // handle has let go of the name (closed, or release_named_semaphore_name).
  std::atomic<int> holder_fd{-1};
  SharedState* state = nullptr;
  std::string lock_path;
  std::string guard_path;
  std::atomic<bool> closed{false};

  ~Holder() {
    if (state) ::munmap(state, sizeof(SharedState));
    if (holder_fd.load() >= 0) ::close(holder_fd.load());
  }
};

struct Table {
  std::mutex mu;
  std::map<SemaphoreId, std::shared_ptr<Holder>> open;
  SemaphoreId next_id = 1;
  std::string scope;
  int anonymous_counter = 0;
};

Table& table() {
  static Table* t = new Table;  // never destroyed: handles may be used during teardown
  return *t;
}

std::shared_ptr<Holder> find(SemaphoreId id) {
  std::scoped_lock lock(table().mu);
  auto it = table().open.find(id);
  return it == table().open.end() ? nullptr : it->second;
}

// The per-user folder of lock files: created 0700 and trusted only when it is a real
// folder owned by this user that no one else may reach. Empty when there is none.
std::string make_lock_dir() {
  std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string d = base + "/quill-sem-" + std::to_string(::getuid());
  ::mkdir(d.c_str(), 0700);
  struct stat st {};
  if (::lstat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 0077) != 0) {
    return std::string();
  }
  return d;
}

// Never destroyed: semaphores are also created and closed from static destructors and exit
// handlers, after this unit's own statics would be gone.
const std::string& lock_dir() {
  static const std::string& dir = *new std::string(make_lock_dir());
  return dir;
}

// A file-name-safe key for any name: hex of the bytes, or a 64-bit FNV-1a hash of long ones.
std::string key_for(std::string_view name) {
  static const char kHex[] = "0123456789abcdef";
  std::string key;
  if (name.size() <= 100) {
    key = "n";
    for (unsigned char c : name) {
      key += kHex[c >> 4];
      key += kHex[c & 15];
    }
    return key;
  }
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  key = "h";
  for (int i = 15; i >= 0; --i) key += kHex[(h >> (i * 4)) & 15];
  key += "-" + std::to_string(name.size());
  return key;
}

bool flock_retrying(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The name's guard: a flock that serialises creates and closes of one name, so that
// "am I the only holder?" and the start afresh that follows happen as one step. Waiting
// for it is bounded: a peer stuck while holding it makes create fail, not hang.
class GuardLock {
 public:
  explicit GuardLock(const std::string& path) {
    for (int tries = 0; tries < 5000; ++tries) {
      if (fd_ < 0) fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd_ < 0) return;
      if (flock_retrying(fd_, LOCK_EX | LOCK_NB)) {
        // The last closer removes the guard file while holding it: a lock won on a removed
        // file guards nothing, so take the one now at the path.
        struct stat held {
        }, at_path{};
        if (::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &at_path) == 0 &&
            held.st_ino == at_path.st_ino && held.st_dev == at_path.st_dev) {
          return;
        }
        ::close(fd_);
        fd_ = -1;
        continue;
      }
      if (errno != EWOULDBLOCK) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  ~GuardLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  GuardLock(const GuardLock&) = delete;
  GuardLock& operator=(const GuardLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Maps the state through a descriptor of its own: a mapping keeps its open file alive, and
// with it any flock taken through that open file, so the holder lock must live elsewhere.
SharedState* map_state(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  void* p = ::mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  return p == MAP_FAILED ? nullptr : static_cast<SharedState*>(p);
}

// Sleeps while *word == expected, at most `ms`; any process may wake it.
void futex_wait(std::atomic<int32_t>* word, int32_t expected, int ms) {
  timespec relative{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  ::syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAIT, expected, &relative, nullptr,
            0);
}

void futex_wake(std::atomic<int32_t>* word, int count) {
  ::syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAKE, count, nullptr, nullptr, 0);
}

bool try_take(SharedState* s) {
  int32_t c = s->count.load(std::memory_order_relaxed);
  while (c > 0) {
    if (s->count.compare_exchange_weak(c, c - 1, std::memory_order_acquire)) return true;
  }
  return false;
}

uint64_t now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Drops the handle's hold on the name (once); waits still running keep the state mapped.
// The last holder of a name makes it vanish.
void drop_name_hold(Holder& holder) {
  // Already let go: take no guard, which would make its file again.
  if (holder.holder_fd.load() < 0) return;
  GuardLock guard(holder.guard_path);
  int fd = holder.holder_fd.exchange(-1);
  if (fd < 0) return;
  ::close(fd);
  if (!guard.held()) return;
  int probe = ::open(holder.lock_path.c_str(), O_RDWR | O_CLOEXEC);
  if (probe >= 0) {
    if (flock_retrying(probe, LOCK_EX | LOCK_NB)) {
      ::unlink(holder.lock_path.c_str());
      ::unlink(holder.guard_path.c_str());
    }
    ::close(probe);
  }
}

}  // namespace

void set_semaphore_scope(std::string_view scope) {
  std::scoped_lock lock(table().mu);
  table().scope = std::string(scope);
}

SemaphoreId create_named_semaphore(int32_t count, std::string_view name) {
  if (count < 1 || lock_dir().empty()) return 0;
  std::string full_name;
  {
    std::scoped_lock lock(table().mu);
    full_name = table().scope + '\x01';
    if (name.empty()) {
      // Reachable by no other create: unique to this process and call.
      full_name += "anonymous-" + std::to_string(::getpid()) + "-" +
                   std::to_string(++table().anonymous_counter);
    } else {
      full_name += name;
    }
  }
  const std::string key = key_for(full_name);
  auto holder = std::make_shared<Holder>();
  holder->lock_path = lock_dir() + "/" + key + ".lock";
  holder->guard_path = lock_dir() + "/" + key + ".guard";

  GuardLock guard(holder->guard_path);
  if (!guard.held()) return 0;
  const int fd = ::open(holder->lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  holder->holder_fd = fd;
  if (flock_retrying(fd, LOCK_EX | LOCK_NB)) {
    // No live holder: start afresh, whatever a dead holder left behind.
    if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, sizeof(SharedState)) != 0 ||
        !(holder->state = map_state(holder->lock_path))) {
      ::unlink(holder->lock_path.c_str());
      return 0;
    }
    holder->state->maximum = count;
    holder->state->count.store(count, std::memory_order_release);
  } else {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(sizeof(SharedState)) ||
        !(holder->state = map_state(holder->lock_path)) || holder->state->maximum < 1) {
      return 0;
    }
  }
  // Downgrading is not atomic, but the guard keeps every other create and close out.
  if (!flock_retrying(fd, LOCK_SH)) return 0;

  std::scoped_lock lock(table().mu);
  SemaphoreId id = table().next_id++;
  table().open.emplace(id, std::move(holder));
  return id;
}

SemaphoreWait wait_named_semaphore(SemaphoreId id, std::optional<int> timeout_ms) {
  std::shared_ptr<Holder> holder = find(id);
  if (!holder) return SemaphoreWait::kFailed;
  SharedState* s = holder->state;
  const bool limited = timeout_ms && *timeout_ms > 0;
  const uint64_t started = now_ms();
  for (;;) {
    if (try_take(s)) return SemaphoreWait::kAcquired;
    if (stop_requested_for_this_thread() || holder->closed.load()) return SemaphoreWait::kStopped;
    int step = kSemaphorePollMs;
    if (limited) {
      uint64_t spent = now_ms() - started;
      if (spent >= static_cast<uint64_t>(*timeout_ms)) return SemaphoreWait::kTimedOut;
      step = static_cast<int>(std::min<uint64_t>(step, *timeout_ms - spent));
    }
    futex_wait(&s->count, 0, step);
  }
}

bool release_named_semaphore(SemaphoreId id, int32_t units) {
  std::shared_ptr<Holder> holder = find(id);
  if (!holder || units < 1) return false;
  SharedState* s = holder->state;
  int32_t c = s->count.load(std::memory_order_relaxed);
  do {
    if (static_cast<int64_t>(c) + units > s->maximum) return false;
  } while (!s->count.compare_exchange_weak(c, c + units, std::memory_order_release));
  futex_wake(&s->count, units);
  return true;
}

bool close_named_semaphore(SemaphoreId id) {
  std::shared_ptr<Holder> holder;
  {
    std::scoped_lock lock(table().mu);
    auto it = table().open.find(id);
    if (it == table().open.end()) return false;
    holder = std::move(it->second);
    table().open.erase(it);
  }
  holder->closed.store(true);
  drop_name_hold(*holder);
  return true;
}

bool release_named_semaphore_name(SemaphoreId id) {
  std::shared_ptr<Holder> holder = find(id);
  if (!holder) return false;
  drop_name_hold(*holder);
  return true;
}

std::optional<int32_t> named_semaphore_count(SemaphoreId id) {
  std::shared_ptr<Holder> holder = find(id);
  if (!holder) return std::nullopt;
  return holder->state->count.load();
}

std::optional<int32_t> named_semaphore_maximum(SemaphoreId id) {
  std::shared_ptr<Holder> holder = find(id);
  if (!holder) return std::nullopt;
  return holder->state->maximum;
}

}  // namespace quill::platform
