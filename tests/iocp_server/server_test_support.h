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

#include "iocp_server/iocp_server.h"
#include "iocp_server/server_module.h"

namespace quill::iocp::testing {

// A port nobody listens on now (port 0 would mean 80 to the server).
inline int probe_free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline int open_descriptor_count() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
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

class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close_now(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  int local_port() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
  }
  bool write_all(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  std::string read_exactly(std::size_t count) {
    std::string data(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      ssize_t n = ::recv(fd_, data.data() + got, count - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    return data;
  }
  // True when the server closed the connection (a read gives the end or a reset).
  bool sees_end() {
    char byte;
    return ::recv(fd_, &byte, 1, 0) <= 0;
  }
  void shut_write() { ::shutdown(fd_, SHUT_WR); }
  void reset() {
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close_now();
  }
  void close_now() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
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
