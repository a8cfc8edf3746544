#include "platform/named_semaphore.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/thread_stop.h"

namespace quill::platform {
namespace {

// One open handle: the POSIX semaphore, the descriptor holding the shared flock that marks
// this handle as a holder, and the maximum. Shared by the handle table and running waits.
struct Holder {
  sem_t* sem = SEM_FAILED;
  int holder_fd = -1;
  int32_t maximum = 0;
  std::string sem_name;   // "/quill-<uid>-<key>"
  std::string lock_path;  // "<dir>/<key>.lock"
  std::atomic<bool> closed{false};

  ~Holder() {
    if (sem != SEM_FAILED) sem_close(sem);
    if (holder_fd >= 0) ::close(holder_fd);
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
// folder owned by this user that no one else may write.
const std::string& lock_dir() {
  static const std::string dir = [] {
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string d = base + "/quill-sem-" + std::to_string(::getuid());
    ::mkdir(d.c_str(), 0700);
    struct stat st {};
    if (::lstat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0077) != 0) {
      return std::string();
    }
    return d;
  }();
  return dir;
}

// A file-name-safe key for any name: hex of the bytes, or a 64-bit FNV-1a hash of long ones.
std::string key_for(std::string_view name) {
  static const char kHex[] = "0123456789abcdef";
  std::string key;
  if (name.size() <= 80) {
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

// Holds the per-user flock that serialises creates, closes and releases of every name.
class GuardLock {
 public:
  GuardLock() {
    std::string path = lock_dir() + "/guard";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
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

bool try_exclusive(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool take_shared(int fd) {
  while (::flock(fd, LOCK_SH) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool write_maximum(int fd, int32_t maximum) {
  std::string text = std::to_string(maximum);
  if (::ftruncate(fd, 0) != 0) return false;
  return ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

int32_t read_maximum(int fd) {
  char buf[16] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  return static_cast<int32_t>(std::strtol(buf, nullptr, 10));
}

timespec deadline_after(int ms) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// Drops the handle's holder lock (once); waits still running keep the semaphore mapped.
// The last holder of a name makes it vanish.
void drop_name_hold(Holder& holder) {
  GuardLock guard;
  if (holder.holder_fd < 0) return;
  ::close(holder.holder_fd);
  holder.holder_fd = -1;
  if (guard.held()) {
    int probe = ::open(holder.lock_path.c_str(), O_RDWR | O_CLOEXEC);
    if (probe >= 0) {
      if (try_exclusive(probe)) {
        ::sem_unlink(holder.sem_name.c_str());
        ::unlink(holder.lock_path.c_str());
      }
      ::close(probe);
    }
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
  holder->sem_name = "/quill-" + std::to_string(::getuid()) + "-" + key;
  holder->lock_path = lock_dir() + "/" + key + ".lock";

  GuardLock guard;
  if (!guard.held()) return 0;
  holder->holder_fd = ::open(holder->lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (holder->holder_fd < 0) return 0;
  if (try_exclusive(holder->holder_fd)) {
    // No live holder: start afresh, whatever a dead holder left behind.
    ::sem_unlink(holder->sem_name.c_str());
    holder->sem =
        ::sem_open(holder->sem_name.c_str(), O_CREAT | O_EXCL, 0600, static_cast<unsigned>(count));
    if (holder->sem == SEM_FAILED || !write_maximum(holder->holder_fd, count)) {
      if (holder->sem != SEM_FAILED) ::sem_unlink(holder->sem_name.c_str());
      ::unlink(holder->lock_path.c_str());
      return 0;
    }
    holder->maximum = count;
  } else {
    holder->sem = ::sem_open(holder->sem_name.c_str(), 0);
    holder->maximum = read_maximum(holder->holder_fd);
    if (holder->sem == SEM_FAILED || holder->maximum < 1) return 0;
  }
  // Downgrading is not atomic, but the guard keeps every other create and close out.
  if (!take_shared(holder->holder_fd)) return 0;

  std::scoped_lock lock(table().mu);
  SemaphoreId id = table().next_id++;
  table().open.emplace(id, std::move(holder));
  return id;
}

SemaphoreWait wait_named_semaphore(SemaphoreId id, std::optional<int> timeout_ms) {
  std::shared_ptr<Holder> holder = find(id);
  if (!holder) return SemaphoreWait::kFailed;
  const bool limited = timeout_ms && *timeout_ms > 0;
  const uint64_t started = [] {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  }();
  for (;;) {
    if (stop_requested_for_this_thread() || holder->closed.load()) return SemaphoreWait::kStopped;
    int step = kSemaphorePollMs;
    if (limited) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      uint64_t now_ms =
          static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
      uint64_t spent = now_ms - started;
      if (spent >= static_cast<uint64_t>(*timeout_ms)) {
        return ::sem_trywait(holder->sem) == 0 ? SemaphoreWait::kAcquired
                                               : SemaphoreWait::kTimedOut;
      }
      step = static_cast<int>(std::min<uint64_t>(step, *timeout_ms - spent));
    }
    timespec until = deadline_after(step);
    if (::sem_clockwait(holder->sem, CLOCK_MONOTONIC, &until) == 0) {
      return SemaphoreWait::kAcquired;
    }
    if (errno != ETIMEDOUT && errno != EINTR) return SemaphoreWait::kFailed;
  }
}

bool release_named_semaphore(SemaphoreId id, int32_t units) {
  std::shared_ptr<Holder> holder = find(id);
  if (!holder || units < 1) return false;
  GuardLock guard;
  if (!guard.held()) return false;
  int value = 0;
  if (::sem_getvalue(holder->sem, &value) != 0) return false;
  // Waits only lower the count meanwhile, so the check stays true until the posts are done.
  if (static_cast<int64_t>(value) + units > holder->maximum) return false;
  for (int32_t i = 0; i < units; ++i) {
    if (::sem_post(holder->sem) != 0) return false;
  }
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
  int value = 0;
  if (!holder || ::sem_getvalue(holder->sem, &value) != 0) return std::nullopt;
  return value;
}

std::optional<int32_t> named_semaphore_maximum(SemaphoreId id) {
  std::shared_ptr<Holder> holder = find(id);
  if (!holder) return std::nullopt;
  return holder->maximum;
}

}  // namespace quill::platform
