// Helpers for the server tests: this process's own loopback address, free ports, this
// process's listening ports, blocking clients, an event recorder and descriptor counts.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../support/loopback_client.h"
#include "iocp_server/iocp_server.h"
#include "iocp_server/server_module.h"

namespace quill::iocp::testing {

// This process's own loopback address, 127.a.b.c made from its process id (a from 1, so never
// 127.0.0.1 nor the broadcast 127.255.255.255), in host byte order. The tests' servers listen
// there and their clients connect there: a connection another process makes, to 127.0.0.1 or
// to its own address, never reaches them.
inline std::uint32_t own_address_value() {
  const auto pid = static_cast<std::uint32_t>(::getpid());
  return 0x7F000000u | (1 + (pid >> 16) % 254) << 16 | (pid & 0xFFFFu);
}
// The same address in dotted form, as the servers are given it.
inline const std::string& own_address() {
  static const std::string text = [] {
    in_addr address{htonl(own_address_value())};
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, dotted, sizeof dotted);
    return std::string(dotted);
  }();
  return text;
}

// Whether a socket could not be bound to `port` on every address now (someone listens or is
// connected there, on any address, or a closed connection of it lingers): a port free here is
// free for a server on this process's address and for one on 0.0.0.0.
inline bool port_in_use(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool in_use = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
  ::close(fd);
  return in_use;
}

// A loopback port nobody uses now, below the kernel's range of ephemeral ports: clients of
// tests running beside this one take their local ports from that range, and one could take a
// port probed there before the server binds it. Each process walks the range from its own
// starting point; falls back to an ephemeral port when the range is too small.
inline int probe_free_port() {
  static const int low = [] {
    int first = 32768;
    if (FILE* file = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
      if (std::fscanf(file, "%d", &first) != 1) first = 32768;
      std::fclose(file);
    }
    return first;
  }();
  constexpr int kBottom = 20000;
  const int span = low - kBottom;
  if (span < 1000) return quill::testing::probe_free_port();
  static std::atomic<int> next{static_cast<int>(::getpid()) * 97 % span};
  for (int tries = 0; tries < 200; ++tries) {
    const int port = kBottom + next.fetch_add(1) % span;
    if (!port_in_use(port)) return port;
  }
  return quill::testing::probe_free_port();
}

// Whether this process holds a TCP socket on local port `port`: one listening, or, when
// `listening_only` is false, one in any state /proc/net/tcp lists (listening, connecting,
// connected or closing; a socket that is only bound is not listed). Read from the rows of
// /proc/net/tcp and tcp6 whose inode is one of this process's sockets, so that, unlike a
// connection attempt or a bind, it cannot be answered by another process that took the port
// after this process let it go.
inline bool holds_port_here(int port, bool listening_only) {
  std::set<unsigned long> own_sockets;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      char path[300];
      char target[64] = {};
      std::snprintf(path, sizeof path, "/proc/self/fd/%s", entry->d_name);
      unsigned long inode = 0;
      if (::readlink(path, target, sizeof target - 1) > 0 &&
          std::sscanf(target, "socket:[%lu]", &inode) == 1) {
        own_sockets.insert(inode);
      }
    }
    ::closedir(dir);
  }
  constexpr unsigned kListen = 0x0A;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    FILE* file = std::fopen(table, "r");
    if (file == nullptr) continue;
    char line[512];
    bool found = false;
    bool header = true;  // the first line names the columns
    while (!found && std::fgets(line, sizeof line, file) != nullptr) {
      if (std::exchange(header, false)) continue;
      // sl local_address rem_address st queues timer retransmits uid timeout inode
      char local[64];
      unsigned state = 0;
      unsigned long inode = 0;
      if (std::sscanf(line, " %*s %63s %*s %x %*s %*s %*s %*s %*s %lu", local, &state, &inode) !=
          3) {
        continue;
      }
      const char* colon = std::strrchr(local, ':');
      found = colon != nullptr && std::strtol(colon + 1, nullptr, 16) == port &&
              (!listening_only || state == kListen) && own_sockets.contains(inode);
    }
    std::fclose(file);
    if (found) return true;
  }
  return false;
}

// Whether this process holds a socket listening on `port`.
inline bool listens_here(int port) { return holds_port_here(port, true); }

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

// Whether the thread `tid` of this process sleeps in a wait, as the kernel tells it.
inline bool thread_sleeping(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return false;
  char stat[512] = {};
  const std::size_t length = std::fread(stat, 1, sizeof stat - 1, file);
  std::fclose(file);
  // The state follows the name, which is in brackets and may hold any character.
  const char* name_end = std::strrchr(stat, ')');
  return length > 0 && name_end != nullptr && std::strncmp(name_end, ") S", 3) == 0;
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
// A client of this process's own address.
class Client : public LoopbackClient {
 public:
  explicit Client(int port) : LoopbackClient(port, own_address_value()) {}
};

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
