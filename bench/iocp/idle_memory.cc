/*
 * Measures the server's resident memory at three points: before start_server, after it has
 * reserved `clients` slots, and once a forked child holds that many loopback connections open. Two
 * pipes coordinate the child: `ready` carries the count of connections it made, and `release`
 * stays open until the parent closes its write end, which ends the child's blocking read so that
 * it exits. The parent waits for accept callbacks to catch up with that count before the last
 * reading.
 */
#include "idle_memory.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/support/loopback_client.h"
#include "../bench_support.h"
#include "iocp_server/iocp_server.h"

namespace quill::bench {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

void measure_idle_memory(int clients) {
  raise_descriptor_limit(static_cast<rlim_t>(clients) + 1000);
  iocp::IocpServer server;
  const int port = quill::testing::probe_free_port();
  std::atomic<int> accepted{0};
  // Counts accepts reported by the server; atomic because the count is read from this thread.
  auto on_accept = [&accepted](int, int, int, int) { return ++accepted; };
  auto on_close = [](int, int, int, int) { return 0; };
  auto on_receive = [](int, int, int, int, int) { return 0; };
  const long before = resident_kib();
  // Three workers; a zero return means the server did not start.
  if (server.start_server(on_accept, on_close, on_receive, "127.0.0.1", port, 3, clients) == 0) {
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
      int fd = connect_loopback(port);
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
  // Waits at most 60 seconds for the accepts to reach the child's count.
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
  // The per-slot cost divides by the slots reserved; the per-client cost divides by the accepts,
  // taken as at least one.
  std::printf("  %.1f KiB per slot at start, %.2f KiB more per connected client\n",
              static_cast<double>(started - before) / clients,
              static_cast<double>(connected - started) / std::max(1, accepted.load()));
  ::close(release[1]);
  ::close(ready[0]);
  ::waitpid(child, nullptr, 0);
  server.stop_server();
}

}  // namespace quill::bench
