/*
 * A loopback TCP relay for tests. For each client the acceptor hands over, it waits delay_ms,
 * connects to target_port and copies bytes both ways. The copying ends when both directions have
 * closed or the acceptor is stopping. The server socket is registered with the acceptor by track
 * and released by untrack_and_close, and the destructor stops the acceptor.
 */
#include "delayed_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace quill::test {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

}  // namespace

DelayedRelay::DelayedRelay(int target_port, int delay_ms)
    : target_port_(target_port), delay_ms_(delay_ms), acceptor_("relay") {
  // Runs once for each accepted client; the handler's second argument is unused.
  acceptor_.start([this](int client, int) { relay(client); });
}

DelayedRelay::~DelayedRelay() { acceptor_.stop(); }

// Moves one recv's worth, up to 16 KiB, and loops on send until all of it is written. It returns
// false on end of stream or error; MSG_NOSIGNAL turns a write to a closed peer into an error
// rather than a signal.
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
  // If the pause fails, server stays −1 and the client is neither connected nor relayed.
  if (acceptor_.pause(delay_ms_)) {
    server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(target_port_);
    // Tracked before connect, so the socket is already registered while connect may block.
    if (server >= 0) acceptor_.track(server);
    if (server >= 0 &&
        connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      acceptor_.untrack_and_close(server);
      server = -1;
    }
  }
  if (server >= 0) {
    // One entry a direction; a direction whose sender has closed is passed on as a close and
    // then left out of the poll (-1).
    pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {acceptor_.wake_fd(), POLLIN, 0}};
    // peer[i] receives what fds[i] reads, so the client's data goes to the server and the server's
    // to the client.
    const int peer[2] = {server, client};
    while (!acceptor_.stopping() && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
      if (poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int side = 0; side < 2; ++side) {
        if (fds[side].fd < 0 || fds[side].revents == 0) continue;
        if (!pass_on(fds[side].fd, peer[side])) {
          // Passes the sender's close on as a half-close, so the other direction can still carry
          // data.
          shutdown(peer[side], SHUT_WR);
          fds[side].fd = -1;
        }
      }
    }
    acceptor_.untrack_and_close(server);
  }
}

}  // namespace quill::test
