// Completion-port server benchmark (a plain program, not a test):
//  1. echo round trips per second of 100 connections sending 1 KB messages, against a plain
//     epoll echo loop in this same run (the loopback ceiling of the machine);
//  2. the memory of 10,000 connected idle clients.
// Usage: iocp_server_bench [seconds per echo run, default 3] [idle clients, default 10000]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/support/loopback_client.h"
#include "iocp_server/iocp_server.h"
#include "iocp_server/server_module.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kConnections = 100;
constexpr std::size_t kMessageBytes = 1024;

using quill::testing::probe_free_port;

int connect_to(int port, bool non_blocking) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  if (non_blocking) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

// 100 clients on one epoll thread: each sends 1 KB and waits for the whole echo before the
// next message. Gives round trips per second.
double drive_echo_clients(int port, double seconds) {
  std::vector<int> fds;
  for (int i = 0; i < kConnections; ++i) {
    int fd = connect_to(port, true);
    if (fd < 0) return 0;
    fds.push_back(fd);
  }
  int epoll_fd = ::epoll_create1(0);
  std::vector<std::size_t> received(kConnections, 0);
  const std::string message(kMessageBytes, 'm');
  char buffer[65536];
  for (int i = 0; i < kConnections; ++i) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = static_cast<std::uint32_t>(i);
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fds[i], &event);
    ::send(fds[i], message.data(), message.size(), MSG_NOSIGNAL);
  }
  long long round_trips = 0;
  const auto warm_end = Clock::now() + std::chrono::milliseconds(500);
  bool counting = false;
  Clock::time_point start;
  const auto run = std::chrono::duration<double>(seconds);
  epoll_event events[128];
  for (;;) {
    const auto now = Clock::now();
    if (!counting && now >= warm_end) {
      counting = true;
      start = now;
      round_trips = 0;
    }
    if (counting && now - start >= run) break;
    int n = ::epoll_wait(epoll_fd, events, 128, 1000);
    for (int e = 0; e < n; ++e) {
      const auto i = events[e].data.u32;
      ssize_t got = ::recv(fds[i], buffer, sizeof buffer, 0);
      if (got <= 0) continue;
      received[i] += static_cast<std::size_t>(got);
      if (received[i] >= kMessageBytes) {
        received[i] -= kMessageBytes;
        ++round_trips;
        ::send(fds[i], message.data(), message.size(), MSG_NOSIGNAL);
      }
    }
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  for (int fd : fds) ::close(fd);
  ::close(epoll_fd);
  return static_cast<double>(round_trips) / elapsed;
}

// The plain loop: one thread, level-triggered epoll, read then write back.
class PlainEchoServer {
 public:
  PlainEchoServer() : port_(probe_free_port()) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int on = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_fd_, SOMAXCONN);
    thread_ = std::thread([this] { run(); });
  }
  ~PlainEchoServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }
  int port() const { return port_; }

 private:
  void run() {
    int epoll_fd = ::epoll_create1(0);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listen_fd_;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listen_fd_, &event);
    std::vector<int> clients;
    char buffer[65536];
    epoll_event events[128];
    while (!stop_) {
      int n = ::epoll_wait(epoll_fd, events, 128, 100);
      for (int e = 0; e < n; ++e) {
        const int fd = events[e].data.fd;
        if (fd == listen_fd_) {
          int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK);
          if (client < 0) continue;
          epoll_event client_event{};
          client_event.events = EPOLLIN;
          client_event.data.fd = client;
          ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, client, &client_event);
          clients.push_back(client);
          continue;
        }
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
          ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
          continue;
        }
        ::send(fd, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
      }
    }
    for (int client : clients) ::close(client);
    ::close(epoll_fd);
  }

  int port_;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

quill::iocp::Event4 ignore4() {
  return [](int, int, int, int) { return 0; };
}

double measure_server_echo(double seconds, int workers) {
  quill::iocp::IocpServer server;
  const int port = probe_free_port();
  auto on_receive = [&server](int slot, int bytes, int socket, int, int) {
    server.send_to_connection(slot, socket, server.read_received_data(slot, bytes, socket));
    return 0;
  };
  if (server.start_server(ignore4(), ignore4(), on_receive, "127.0.0.1", port, workers,
                          kConnections) == 0) {
    std::fprintf(stderr, "server did not start\n");
    return 0;
  }
  const double rate = drive_echo_clients(port, seconds);
  server.stop_server();
  return rate;
}

void raise_descriptor_limit(rlim_t wanted) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The clients live in a child process, so that the server's process holds only its own
// descriptors and memory.
void measure_idle_memory(int clients) {
  raise_descriptor_limit(static_cast<rlim_t>(clients) + 1000);
  quill::iocp::IocpServer server;
  const int port = probe_free_port();
  std::atomic<int> accepted{0};
  auto on_accept = [&accepted](int, int, int, int) { return ++accepted; };
  auto on_receive = [](int, int, int, int, int) { return 0; };
  const long before = resident_kib();
  if (server.start_server(on_accept, ignore4(), on_receive, "127.0.0.1", port, 3, clients) == 0) {
    std::fprintf(stderr, "server did not start\n");
    return;
  }
  const long started = resident_kib();
  int ready[2];
  int release[2];
  if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(release[1]);
    ::close(ready[0]);
    raise_descriptor_limit(static_cast<rlim_t>(clients) + 100);
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
      int fd = connect_to(port, false);
      if (fd >= 0) fds.push_back(fd);
    }
    const int count = static_cast<int>(fds.size());
    [[maybe_unused]] auto written = ::write(ready[1], &count, sizeof count);
    char byte;
    [[maybe_unused]] auto got = ::read(release[0], &byte, 1);  // until the parent closes it
    ::_exit(0);
  }
  ::close(release[0]);
  ::close(ready[1]);
  int connected_clients = 0;
  [[maybe_unused]] auto got = ::read(ready[0], &connected_clients, sizeof connected_clients);
  const auto limit = Clock::now() + std::chrono::seconds(60);
  while (accepted.load() < connected_clients && Clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const long connected = resident_kib();
  std::printf("idle clients: %d connected, %d accepted\n", connected_clients, accepted.load());
  std::printf(
      "  server RSS before start %ld KiB, after start (%d slots) %ld KiB, "
      "all connected %ld KiB\n",
      before, clients, started, connected);
  std::printf("  %.1f KiB per slot at start, %.2f KiB more per connected client\n",
              static_cast<double>(started - before) / clients,
              static_cast<double>(connected - started) / std::max(1, accepted.load()));
  ::close(release[1]);
  ::close(ready[0]);
  ::waitpid(child, nullptr, 0);
  server.stop_server();
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const int idle_clients = argc > 2 ? std::atoi(argv[2]) : 10000;
  quill::iocp::init_server_module();
  double plain;
  {
    PlainEchoServer plain_server;
    plain = drive_echo_clients(plain_server.port(), seconds);
  }
  std::printf("plain epoll echo loop:        %10.0f round trips/s\n", plain);
  for (int workers : {1, 3}) {
    const double rate = measure_server_echo(seconds, workers);
    std::printf("server, %d worker(s):          %10.0f round trips/s (%.0f%% of the plain loop)\n",
                workers, rate, plain > 0 ? 100.0 * rate / plain : 0.0);
  }
  measure_idle_memory(idle_clients);
  quill::iocp::free_server_module();
  return 0;
}
