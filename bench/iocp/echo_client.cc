/*
 * Drives the echo benchmark's client load. run_client spreads the connections round-robin over
 * ClientThread objects, each with its own epoll set, and may add a SilentPeers thread; once every
 * thread reports ready it fixes a warm-up start and a window end in the shared Window and releases
 * them all at once. Each thread counts only from Window::start, and the summed tallies become
 * rates per second of the window. ClientProcess forks a child that reads raw ClientCommand structs
 * from a pipe, runs each one and writes a raw ClientResult back, so one command is in flight at a
 * time.
 */
#include "echo_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../bench_support.h"

namespace quill::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Bulk streams repeat a pattern of a prime length, so that a byte out of place shows.
constexpr std::size_t kPatternBytes = 65521;
// The most bytes a bulk connection keeps sent but not yet echoed back.
constexpr std::uint64_t kBulkWindowBytes = 1 << 20;

const std::string& bulk_pattern() {
  // Two periods long, so that any span of up to kPatternBytes bytes starting at an offset below
  // kPatternBytes lies inside the string; each byte depends only on its position modulo
  // kPatternBytes.
  static const std::string pattern = [] {
    std::string p(2 * kPatternBytes, '\0');
    for (std::size_t i = 0; i < p.size(); ++i) {
      p[i] = static_cast<char>((i % kPatternBytes) * 131 % 251);
    }
    return p;
  }();
  return pattern;
}

// A non-blocking loopback connection without Nagle's delay; see connect_loopback.
int connect_to(int port, int receive_buffer = 0) {
  // The connect itself is blocking; the socket turns non-blocking only after it succeeds.
  const int fd = connect_loopback(port, receive_buffer);
  if (fd < 0) return -1;
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

// CPU time of the calling thread alone, user plus system.
double thread_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// For ping-pong, `received` counts the bytes of the current echo so far; for bulk, the two totals
// give both the bytes in flight and the pattern offset of each direction.
struct Connection {
  int fd = -1;
  std::string message;  // ping-pong: what this connection sends
  std::size_t received = 0;
  std::uint64_t sent_total = 0;  // bulk
  std::uint64_t received_total = 0;
};

// The measured window, shared by the threads of one command.
struct Window {
  // `connected` sums successful connects over all threads; `ready` counts threads done with setup,
  // including the silent one; `start` and `end` are written before `go` is stored, so a thread
  // that has seen `go` reads them set.
  std::atomic<int> connected{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  Clock::time_point start;
  Clock::time_point end;
};

struct ThreadTally {
  long long round_trips = 0;
  long long echoed_bytes = 0;
  long long mismatches = 0;
  double cpu_seconds = 0;
};

class ClientThread {
 public:
  // Thread `first` of `step` threads takes connections first, first + step and so on: with 4
  // threads and 10 connections, thread 1 takes 1, 5 and 9. Message bytes depend on the connection
  // index, so connections send different bytes.
  ClientThread(const ClientCommand& command, Window& window, int first, int step)
      : command_(command), window_(window) {
    for (int i = first; i < command.connections; i += step) {
      Connection c;
      c.message.resize(static_cast<std::size_t>(command.message_bytes));
      for (std::size_t k = 0; k < c.message.size(); ++k) {
        c.message[k] = static_cast<char>(i * 7 + static_cast<int>(k));
      }
      connections_.push_back(std::move(c));
    }
  }

  ThreadTally run() {
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      connections_[i].fd = connect_to(command_.port);
      if (connections_[i].fd < 0) continue;
      window_.connected.fetch_add(1);
      epoll_event event{};
      // Bulk waits on both directions, edge-triggered; ping-pong waits on input only,
      // level-triggered. The event carries the connection's index.
      event.events = command_.load == Load::kBulk ? EPOLLIN | EPOLLOUT | EPOLLET : EPOLLIN;
      event.data.u64 = i;
      ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, connections_[i].fd, &event);
    }
    // Counted even when some connects failed; those keep fd -1 and are never registered.
    window_.ready.fetch_add(1);
    while (!window_.go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // One message per connection starts the ping-pong; after that, each complete echo sends the
    // next.
    if (command_.load == Load::kPingPong) {
      for (auto& c : connections_) {
        if (c.fd >= 0) ::send(c.fd, c.message.data(), c.message.size(), MSG_NOSIGNAL);
      }
    }
    // At least 256 KiB, or the message size when that is larger.
    std::vector<char> buffer(std::max<std::size_t>(262144, command_.message_bytes));
    epoll_event events[256];
    bool counting = false;
    double cpu_at_start = 0;
    for (;;) {
      const auto now = Clock::now();
      // Resetting the tally here drops what the warm-up counted; thread CPU is measured from the
      // same moment.
      if (!counting && now >= window_.start) {
        counting = true;
        cpu_at_start = thread_cpu_seconds();
        tally_ = ThreadTally{};
      }
      if (now >= window_.end) break;
      // The 100 ms timeout bounds how late the end of the window is noticed when no events come.
      const int n = ::epoll_wait(epoll_fd_, events, 256, 100);
      for (int e = 0; e < n; ++e) {
        Connection& c = connections_[events[e].data.u64];
        if (command_.load == Load::kPingPong) {
          on_ping_pong_input(c, buffer.data());
        } else {
          on_bulk_event(c, buffer);
        }
      }
    }
    tally_.cpu_seconds = thread_cpu_seconds() - cpu_at_start;
    for (auto& c : connections_) {
      if (c.fd >= 0) ::close(c.fd);
    }
    ::close(epoll_fd_);
    return tally_;
  }

 private:
  // Reads no more than the rest of the current message and compares it at its offset in the
  // message; a chunk that differs counts one mismatch whatever its number of wrong bytes. A failed
  // or empty recv is ignored.
  void on_ping_pong_input(Connection& c, char* buffer) {
    const std::size_t want = c.message.size() - c.received;
    const ssize_t got = ::recv(c.fd, buffer, want, 0);
    if (got <= 0) return;
    if (std::memcmp(buffer, c.message.data() + c.received, static_cast<std::size_t>(got)) != 0) {
      ++tally_.mismatches;
    }
    c.received += static_cast<std::size_t>(got);
    if (c.received < c.message.size()) return;
    c.received = 0;
    ++tally_.round_trips;
    ::send(c.fd, c.message.data(), c.message.size(), MSG_NOSIGNAL);
  }

  // Edge-triggered, so input is drained until recv fails, and then the window is refilled until
  // send refuses or the window is full.
  void on_bulk_event(Connection& c, std::vector<char>& buffer) {
    const std::string& pattern = bulk_pattern();
    for (;;) {
      for (;;) {
        const ssize_t got = ::recv(c.fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) break;
        std::size_t checked = 0;
        while (checked < static_cast<std::size_t>(got)) {
          // The stream position maps to a pattern offset; capping each span at kPatternBytes keeps
          // the compared range inside the doubled pattern. Example: received_total 65000 and got
          // 2000 compare bytes 65000 to 67000 of the pattern, which the second copy covers.
          const std::size_t at = (c.received_total + checked) % kPatternBytes;
          const std::size_t span = std::min(static_cast<std::size_t>(got) - checked, kPatternBytes);
          if (std::memcmp(buffer.data() + checked, pattern.data() + at, span) != 0) {
            ++tally_.mismatches;
          }
          checked += span;
        }
        c.received_total += static_cast<std::uint64_t>(got);
        tally_.echoed_bytes += got;
      }
      bool blocked = false;
      while (c.sent_total - c.received_total < kBulkWindowBytes) {
        const std::size_t at = c.sent_total % kPatternBytes;
        // Bounded by the write size, the pattern period and the room left in the window, so the
        // sent slice also stays inside the doubled pattern.
        const std::size_t size = std::min<std::size_t>(
            {static_cast<std::size_t>(command_.message_bytes), kPatternBytes,
             static_cast<std::size_t>(kBulkWindowBytes - (c.sent_total - c.received_total))});
        const ssize_t put = ::send(c.fd, pattern.data() + at, size, MSG_NOSIGNAL);
        if (put <= 0) {
          blocked = true;
          break;
        }
        c.sent_total += static_cast<std::uint64_t>(put);
      }
      // With the window full, only the echo can open it again: its input edge brings us back.
      if (blocked || c.sent_total - c.received_total >= kBulkWindowBytes) return;
    }
  }

  const ClientCommand& command_;
  Window& window_;
  std::vector<Connection> connections_;
  int epoll_fd_ = -1;
  ThreadTally tally_;
};

// Peers that never read: they keep sending at a fixed pace from the warm-up on, while the
// server's echo to them piles up (their small receive windows fill at once).
class SilentPeers {
 public:
  SilentPeers(const ClientCommand& command, Window& window) : command_(command), window_(window) {}

  long long run() {
    // The 4096-byte receive buffer fills at once because these peers never read.
    const std::string message(static_cast<std::size_t>(command_.silent_message_bytes), 's');
    for (int i = 0; i < command_.silent_peers; ++i) {
      const int fd = connect_to(command_.port, 4096);
      if (fd >= 0) fds_.push_back(fd);
    }
    connected = static_cast<int>(fds_.size());
    window_.ready.fetch_add(1);
    while (!window_.go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    long long sent_in_window = 0;
    const auto interval = std::chrono::microseconds(command_.silent_interval_us);
    // Ticks start at the release, so sending covers the warm-up too; sleep_until returns at once
    // for ticks already past, letting a late thread catch up.
    for (auto tick = Clock::now(); tick < window_.end; tick += interval) {
      std::this_thread::sleep_until(tick);
      for (int fd : fds_) {
        // MSG_DONTWAIT keeps a full send buffer from blocking the loop; only bytes accepted after
        // the window start are counted.
        const ssize_t put = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put > 0 && Clock::now() >= window_.start) sent_in_window += put;
      }
    }
    for (int fd : fds_) ::close(fd);
    return sent_in_window;
  }

  int connected = 0;

 private:
  const ClientCommand& command_;
  Window& window_;
  std::vector<int> fds_;
};

// Loops over partial reads; false on error or end of file before `size` bytes arrive.
bool read_all(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Loops over partial writes; false when a write fails or writes nothing.
bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ClientResult run_client(const ClientCommand& command) {
  // Room for every connection plus 256 more descriptors.
  raise_descriptor_limit(static_cast<rlim_t>(command.connections) + 256);
  // Clamped to at least one thread and at most one per connection.
  const int thread_count = std::max(1, std::min(command.threads, command.connections));
  Window window;
  std::vector<std::unique_ptr<ClientThread>> clients;
  for (int t = 0; t < thread_count; ++t) {
    clients.push_back(std::make_unique<ClientThread>(command, window, t, thread_count));
  }
  std::vector<ThreadTally> tallies(thread_count);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    // Each thread writes only its own tally slot, read after every join.
    threads.emplace_back([&, t] { tallies[t] = clients[t]->run(); });
  }
  SilentPeers silent(command, window);
  long long silent_bytes = 0;
  const bool with_silent = command.silent_peers > 0;
  if (with_silent) threads.emplace_back([&] { silent_bytes = silent.run(); });
  while (window.ready.load() < thread_count + (with_silent ? 1 : 0)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The warm-up runs from now to `start`, and the measured window from `start` to `end`.
  window.start = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(command.warm_seconds));
  window.end = window.start + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(command.seconds));
  window.go.store(true);
  for (auto& thread : threads) thread.join();
  ClientResult result;
  result.connected = window.connected.load();
  double cpu = 0;
  long long round_trips = 0;
  long long bytes = 0;
  for (const auto& tally : tallies) {
    round_trips += tally.round_trips;
    bytes += tally.echoed_bytes;
    result.mismatches += tally.mismatches;
    cpu += tally.cpu_seconds;
  }
  // Rates divide by the requested seconds, not by a measured elapsed time.
  result.round_trips_per_second = static_cast<double>(round_trips) / command.seconds;
  result.echoed_bytes_per_second = static_cast<double>(bytes) / command.seconds;
  // CPU share per client thread: 4 threads using 6 CPU seconds over a 2 s window give 6 / (2 * 4)
  // = 0.75.
  result.client_cpu_share = cpu / (command.seconds * thread_count);
  result.silent_connected = silent.connected;
  result.silent_bytes_sent = silent_bytes;
  result.window_start_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(window.start.time_since_epoch()).count();
  result.window_end_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(window.end.time_since_epoch()).count();
  return result;
}

ClientProcess::ClientProcess() {
  int down[2];
  int up[2];
  if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0) return;
  child_ = ::fork();
  // The child closes the pipe ends it does not use, ignores SIGPIPE so that writes to closed
  // sockets fail instead of killing it, and serves commands until the parent closes its end.
  if (child_ == 0) {
    ::close(down[1]);
    ::close(up[0]);
    ::signal(SIGPIPE, SIG_IGN);
    ClientCommand command;
    while (read_all(down[0], &command, sizeof command)) {
      const ClientResult result = run_client(command);
      if (!write_all(up[1], &result, sizeof result)) break;
    }
    ::_exit(0);
  }
  ::close(down[0]);
  ::close(up[1]);
  to_child_ = down[1];
  from_child_ = up[0];
}

// Closing to_child_ ends the child's read loop, so the wait below returns once the child exits.
ClientProcess::~ClientProcess() {
  if (to_child_ >= 0) ::close(to_child_);
  if (from_child_ >= 0) ::close(from_child_);
  if (child_ > 0) ::waitpid(child_, nullptr, 0);
}

// Blocks until the child answers; any pipe failure gives a default ClientResult.
ClientResult ClientProcess::run(const ClientCommand& command) {
  ClientResult result;
  if (!write_all(to_child_, &command, sizeof command) ||
      !read_all(from_child_, &result, sizeof result)) {
    return ClientResult{};
  }
  return result;
}

}  // namespace quill::bench
