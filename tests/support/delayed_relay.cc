#include "delayed_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace quill::test {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

}  // namespace

DelayedRelay::DelayedRelay(int target_port, int delay_ms)
    : target_port_(target_port), delay_ms_(delay_ms) {
  if (pipe(wake_pipe_) != 0) throw std::runtime_error("relay: pipe");
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 ||
      bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 64) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("relay: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

DelayedRelay::~DelayedRelay() {
  stopping_ = true;
  (void)!write(wake_pipe_[1], "x", 1);  // stays readable: wakes every poll at once
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::scoped_lock lock(mu_);
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);  // unblocks a worker inside send()
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  close(listen_fd_);
  close(wake_pipe_[0]);
  close(wake_pipe_[1]);
}

void DelayedRelay::accept_loop() {
  pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
  while (!stopping_) {
    if (poll(fds, 2, -1) <= 0 || stopping_ || !(fds[0].revents & POLLIN)) continue;
    const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++connections_;
    std::scoped_lock lock(mu_);
    open_fds_.insert(client);
    workers_.emplace_back([this, client] { relay(client); });
  }
}

bool DelayedRelay::pause(int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  pollfd wake{wake_pipe_[0], POLLIN, 0};
  for (auto now = Clock::now(); now < until; now = Clock::now()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    if (poll(&wake, 1, static_cast<int>(left.count())) > 0) return false;
  }
  return !stopping_;
}

void DelayedRelay::track(int fd) {
  std::scoped_lock lock(mu_);
  open_fds_.insert(fd);
}

void DelayedRelay::untrack_and_close(int fd) {
  {
    std::scoped_lock lock(mu_);
    open_fds_.erase(fd);
  }
  close(fd);
}

bool DelayedRelay::pass_on(int from, int to) {
  char buffer[16384];
  ssize_t n = recv(from, buffer, sizeof buffer, 0);
  while (n < 0 && errno == EINTR) n = recv(from, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  for (ssize_t sent = 0; sent < n;) {
    const ssize_t m = send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
    if (m < 0 && errno == EINTR) continue;
    if (m <= 0) return false;
    sent += m;
  }
  return true;
}

void DelayedRelay::relay(int client) {
  int server = -1;
  if (pause(delay_ms_)) {
    server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(target_port_);
    if (server >= 0) track(server);
    if (server >= 0 &&
        connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      untrack_and_close(server);
      server = -1;
    }
  }
  if (server >= 0) {
    // One entry a direction; a direction whose sender has closed is passed on as a close and
    // then left out of the poll (-1).
    pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    const int peer[2] = {server, client};
    while (!stopping_ && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
      if (poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int side = 0; side < 2; ++side) {
        if (fds[side].fd < 0 || fds[side].revents == 0) continue;
        if (!pass_on(fds[side].fd, peer[side])) {
          shutdown(peer[side], SHUT_WR);
          fds[side].fd = -1;
        }
      }
    }
    untrack_and_close(server);
  }
  untrack_and_close(client);
}

}  // namespace quill::test
