// Helpers for the server tests: free loopback ports, blocking clients, an event recorder and
// descriptor counts.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/loopback_client.h"
#include "iocp_server/iocp_server.h"
#include "iocp_server/server_module.h"

namespace quill::iocp::testing {

using quill::testing::probe_free_port;

inline int open_descriptor_count() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

// The threads of the process. A first thread is started and ended before the first count, so
// that a sanitizer's helper thread, which comes with the first thread, is always counted.
inline int thread_count() {
  static const bool helper_started = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)helper_started;
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

// Polls `condition` until it holds or `limit` passes (a bound against hangs, not a speed test).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

using quill::testing::LoopbackClient;
using Client = LoopbackClient;

// Events as the server raised them.
struct EventLog {
  struct Entry {
    char kind;  // 'a' accept, 'c' close, 'r' receive, 't' timeout
    int slot, socket, value, user_value, user_param;
  };
  std::mutex mu;
  std::vector<Entry> entries;

  void add(Entry entry) {
    std::scoped_lock lock(mu);
    entries.push_back(entry);
  }
  int count(char kind, int slot = 0) {
    std::scoped_lock lock(mu);
    int n = 0;
    for (const auto& e : entries) n += e.kind == kind && (slot == 0 || e.slot == slot);
    return n;
  }
  std::vector<Entry> of(char kind) {
    std::scoped_lock lock(mu);
    std::vector<Entry> found;
    for (const auto& e : entries) {
      if (e.kind == kind) found.push_back(e);
    }
    return found;
  }
};

// Builds the module's tables once per test process.
class ServerModuleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { init_server_module(); }
};

}  // namespace quill::iocp::testing
