/*
 * Runs loopback echo servers. The constructor probes a free port and opens one nonblocking listen
 * socket per loop on it, then starts one thread per socket. Each thread runs its own
 * level-triggered epoll loop: it accepts clients, sends back whatever it reads, and keeps any
 * unsent bytes per client, watching that client for writability until they drain. The destructor
 * sets the shared stop flag, joins the threads and then closes the listen sockets.
 */
#include "plain_echo_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_map>

#include "../../tests/support/loopback_client.h"

namespace quill::bench {
namespace {

int listen_on(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

PlainEchoServer::PlainEchoServer(int loops) {
  // A port counts only when every loop's socket binds to it; a partial set is closed and another
  // port is probed, up to 20 times. If all attempts fail, no sockets remain and no threads start.
  for (int attempt = 0; attempt < 20 && listen_fds_.empty(); ++attempt) {
    port_ = quill::testing::probe_free_port();
    for (int i = 0; i < loops; ++i) {
      const int fd = listen_on(port_);
      if (fd < 0) {
        for (int open : listen_fds_) ::close(open);
        listen_fds_.clear();
        break;
      }
      listen_fds_.push_back(fd);
    }
  }
  for (int i = 0; i < static_cast<int>(listen_fds_.size()); ++i) {
    // Each thread captures its own index, so it gets its own socket; listen_fds_ is not resized
    // after this point.
    threads_.emplace_back([this, i] { run(listen_fds_[i], i); });
  }
}

PlainEchoServer::~PlainEchoServer() {
  stop_ = true;
  // Threads are joined first, so no loop is still using a listen socket when it is closed.
  for (auto& thread : threads_) thread.join();
  for (int fd : listen_fds_) ::close(fd);
}

void PlainEchoServer::run(int listen_fd, int) {
  const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listen_fd;
  ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listen_fd, &event);
  // Every client, with what a write left over for it.
  std::unordered_map<int, std::string> unsent;
  auto watch = [epoll_fd](int fd, std::uint32_t events) {
    epoll_event change{};
    change.events = events;
    change.data.fd = fd;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &change);
  };
  auto close_client = [&](int fd) {
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    unsent.erase(fd);
  };
  static thread_local char buffer[65536];
  epoll_event events[128];
  while (!stop_.load(std::memory_order_relaxed)) {
    // The 100 ms timeout bounds how long a loop takes to see stop_.
    const int n = ::epoll_wait(epoll_fd, events, 128, 100);
    for (int e = 0; e < n; ++e) {
      const int fd = events[e].data.fd;
      if (fd == listen_fd) {
        const int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) continue;
        epoll_event client_event{};
        client_event.events = EPOLLIN;
        client_event.data.fd = client;
        ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, client, &client_event);
        unsent.emplace(client, std::string());
        continue;
      }
      // A client with leftover bytes is watched only for EPOLLOUT, so its old data goes out before
      // any new input is read.
      if (events[e].events & EPOLLOUT) {
        std::string& rest = unsent[fd];
        const ssize_t put = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (put < 0 && errno != EAGAIN) {
          close_client(fd);
          continue;
        }
        // For example, 10 bytes left and 4 sent leave 6; a send that fails with EAGAIN keeps all
        // 10.
        if (put > 0) rest.erase(0, static_cast<std::size_t>(put));
        if (rest.empty()) watch(fd, EPOLLIN);
        continue;
      }
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) {
        // got == 0 means the peer closed; EAGAIN leaves the client open.
        if (got == 0 || errno != EAGAIN) close_client(fd);
        continue;
      }
      ssize_t put = ::send(fd, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
      if (put < 0 && errno != EAGAIN) {
        close_client(fd);
        continue;
      }
      // EAGAIN counts as nothing sent, so with got = 100 all 100 bytes are kept.
      if (put < 0) put = 0;
      if (put < got) {
        // Stop reading until the peer takes what is left.
        unsent[fd].assign(buffer + put, static_cast<std::size_t>(got - put));
        watch(fd, EPOLLOUT);
      }
    }
  }
  // Every accepted client has an entry in unsent, so this closes all clients still open when the
  // loop stops.
  for (auto& [fd, rest] : unsent) ::close(fd);
  ::close(epoll_fd);
}

}  // namespace quill::bench
