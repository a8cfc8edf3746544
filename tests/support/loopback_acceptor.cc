#include "loopback_acceptor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace quill::test {

LoopbackAcceptor::LoopbackAcceptor(const std::string& who) {
  // The pipe comes first so that a listener failure below can close both of its ends before
  // throwing.
  if (pipe(wake_pipe_) != 0) throw std::runtime_error(who + ": pipe");
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // sin_port stays 0 from the value-initialisation, so bind lets the kernel choose a free port;
  // getsockname then reads it back into the same struct.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 ||
      bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 64) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listen_fd_ >= 0) close(listen_fd_);
    close(wake_pipe_[0]);
    close(wake_pipe_[1]);
    throw std::runtime_error(who + ": cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
}

LoopbackAcceptor::~LoopbackAcceptor() { stop(); }

void LoopbackAcceptor::start(Routine routine) {
  routine_ = std::move(routine);
  acceptor_ = std::thread([this] { accept_loop(); });
}

void LoopbackAcceptor::stop() {
  // Only the first call gets past the exchange, so the destructor does nothing after an explicit
  // stop().
  if (stopping_.exchange(true)) return;
  (void)!write(wake_pipe_[1], "x", 1);  // stays readable: wakes every poll at once
  // Joining the accepting thread first means workers_ can no longer grow once it is swapped out
  // below.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::scoped_lock lock(mu_);
    // Shutdown, not close: the descriptors stay valid for their workers, which close them through
    // untrack_and_close.
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);  // unblocks a worker inside send()
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  // The listener and the pipe are closed only after every thread that polls them has been joined.
  close(listen_fd_);
  close(wake_pipe_[0]);
  close(wake_pipe_[1]);
}

int LoopbackAcceptor::open_count() const {
  std::scoped_lock lock(mu_);
  return static_cast<int>(open_fds_.size());
}

bool LoopbackAcceptor::wait_readable(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
  for (;;) {
    // The pipe byte is never read, so once stop() has written it every later poll returns at once;
    // stopping_ is checked before and after the poll.
    if (stopping_) return false;
    const int rc = poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (stopping_ || rc < 0) return false;
    // Any revents on the socket counts, so POLLHUP or POLLERR also return true and the caller's
    // read then reports the end.
    if (fds[0].revents) return true;
  }
}

bool LoopbackAcceptor::pause(int ms) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  pollfd wake{wake_pipe_[0], POLLIN, 0};
  for (auto now = Clock::now(); now < until; now = Clock::now()) {
    // The wait is rounded up, so 0.3 ms left becomes a 1 ms poll and not a zero timeout that would
    // spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    // Only the wake pipe can make poll return a positive count here; a timeout or an error just
    // loops and recomputes what is left.
    if (poll(&wake, 1, static_cast<int>(left.count())) > 0) return false;
  }
  return !stopping_;
}

void LoopbackAcceptor::track(int fd) {
  std::scoped_lock lock(mu_);
  open_fds_.insert(fd);
}

void LoopbackAcceptor::untrack_and_close(int fd) {
  {
    std::scoped_lock lock(mu_);
    open_fds_.erase(fd);
  }
  close(fd);
}

void LoopbackAcceptor::accept_loop() {
  while (wait_readable(listen_fd_)) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped and the loop waits for the next connection.
    if (fd < 0) continue;
    // The pre-increment numbers connections from 1.
    const int number = ++connections_;
    // The descriptor is tracked before the worker exists, so stop() can shut it down even before
    // the routine starts; a worker that ends quickly waits for this lock in untrack_and_close.
    std::scoped_lock lock(mu_);
    open_fds_.insert(fd);
    workers_.emplace_back([this, fd, number] {
      routine_(fd, number);
      untrack_and_close(fd);
    });
  }
}

}  // namespace quill::test
