// Posting and completing accepts, receives and sends on non-blocking descriptors.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/iocp/socket_objects.h"

namespace quill::platform {
namespace detail {
namespace {

// Edge-triggered input plus the peer's half-close. EPOLLOUT is added only while sends are queued,
// so an idle, writable socket raises no output edges.
constexpr std::uint32_t kBaseEvents = EPOLLIN | EPOLLRDHUP | EPOLLET;

// Calls epoll_ctl only when the wanted output state differs from what the set has. watching_output
// caches the set's state, so repeated calls cost nothing. An unregistered socket is left alone.
void update_output_watch(SocketObject& socket) {
  const bool want = !socket.sends.empty();
  if (!socket.registered || want == socket.watching_output) return;
  epoll_event event{};
  event.events = kBaseEvents | (want ? EPOLLOUT : 0u);
  event.data.u64 = epoll_key(socket);
  ::epoll_ctl(socket.port->epoll_fd, EPOLL_CTL_MOD, socket.fd, &event);
  socket.watching_output = want;
}

// Completes the first waiting receive from the descriptor, if data (or the end) is there.
// REQUIRES: socket.mu held.
void run_receive(SocketObject& socket, CompletionSink* sink) {
  // Keeps taking receives from the front in order, so a full read is followed at once by a try for
  // the next waiting receive.
  while (!socket.receives.empty()) {
    PendingIo& io = socket.receives.front();
    ssize_t n = ::recv(socket.fd, io.buffer, io.length, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // The descriptor is drained. Clearing readable makes later postings wait for the next input
    // edge instead of calling recv.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      socket.readable = false;
      return;
    }
    // A failed read completes with 0 bytes. n == 0 completes with 0 bytes and no error, which
    // marks the peer's end.
    Completion done = n < 0 ? make_completion(io, 0, socket_error_from_errno(errno))
                            : make_completion(io, static_cast<std::uint32_t>(n), 0);
    // A short read means the descriptor is drained and a new edge will tell of more data;
    // not so once the peer's end or an error was seen, which raise no further edge.
    socket.readable = socket.input_closed || n <= 0 || static_cast<std::uint32_t>(n) == io.length;
    // The completion was built before this pop because io refers to the deque element that
    // pop_front destroys.
    socket.receives.pop_front();
    if (socket.port) deliver(*socket.port, done, sink);
  }
}

// Writes queued sends in order; each completes once all its bytes are written.
// REQUIRES: socket.mu held.
void run_sends(SocketObject& socket, CompletionSink* sink) {
  while (!socket.sends.empty()) {
    PendingIo& io = socket.sends.front();
    // A zero-length send skips the call: n is 0, done (0) already equals length, so it completes
    // with 0 bytes.
    ssize_t n = io.done < io.length ? ::send(socket.fd, io.buffer + io.done, io.length - io.done,
                                             MSG_NOSIGNAL | MSG_DONTWAIT)
                                    : 0;
    if (n < 0 && errno == EINTR) continue;
    // The kernel buffer is full. The rest stays queued, and update_output_watch below keeps
    // EPOLLOUT on.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) {
      const int error = socket_error_from_errno(errno);
      // A hard error fails every queued send, in posting order, each with the bytes it had already
      // written.
      for (const PendingIo& failed : socket.sends) {
        if (socket.port) deliver(*socket.port, make_completion(failed, failed.done, error), sink);
      }
      socket.sends.clear();
      break;
    }
    io.done += static_cast<std::uint32_t>(n);
    // Partial write: with length 10000 and 6000 taken, done becomes 6000 and the next EPOLLOUT
    // edge writes the remaining 4000.
    if (io.done < io.length) break;
    Completion done = make_completion(io, io.length, 0);
    socket.sends.pop_front();
    if (socket.port) deliver(*socket.port, done, sink);
  }
  // Turns EPOLLOUT off once the queue is empty, or keeps it on while sends remain.
  update_output_watch(socket);
}

}  // namespace

// Adds the descriptor once, and only when both a port and a descriptor exist. If epoll_ctl fails,
// registered stays false and a later call tries again.
void register_with_port(SocketObject& socket) {
  if (socket.registered || !socket.port || socket.fd < 0) return;
  epoll_event event{};
  event.events = kBaseEvents;
  event.data.u64 = epoll_key(socket);
  if (::epoll_ctl(socket.port->epoll_fd, EPOLL_CTL_ADD, socket.fd, &event) == 0) {
    socket.registered = true;
  }
}

// Runs one accept4 for each pending accept, first posted first, until the backlog is empty or the
// queue is.
void run_pending_accepts(SocketObject& listen, CompletionSink* sink) {
  while (!listen.accepts.empty()) {
    sockaddr_in peer{};
    socklen_t peer_length = sizeof peer;
    int fd = ::accept4(listen.fd, reinterpret_cast<sockaddr*>(&peer), &peer_length,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // A connection aborted before it could be taken is skipped, and the same pending accept
      // tries the next one.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors (or the backlog is empty): the accept stays pending and is tried
      // again at the next posting or input edge.
      listen.readable = !(errno == EAGAIN || errno == EWOULDBLOCK);
      return;
    }
    // Taken off the queue before the target's mu is locked, which keeps the order g_accept_mutex,
    // listen mu, accept socket mu.
    PendingAccept accept = std::move(listen.accepts.front());
    listen.accepts.pop_front();
    SocketObject& target = *accept.target;
    {
      std::scoped_lock lock(target.mu);
      // Clears the back link, so closing the target no longer searches the listen socket's queue.
      target.accept_listener.reset();
      // An accepted socket does not take over the listen socket's linger setting.
      linger off{};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
      target.fd = fd;
      target.connected = true;
      // Lets the first receive posted on the new socket try recv at once instead of waiting for an
      // edge.
      target.readable = true;
      register_with_port(target);
    }
    // The address buffer was checked at posting to hold at least kAcceptAddressBytes.
    std::memcpy(accept.address_buffer, &peer, sizeof peer);
    Completion done;
    done.overlapped = accept.overlapped;
    done.stamp = accept.stamp;
    if (listen.port) deliver(*listen.port, done, sink);
  }
  // The backlog may still hold connections once the queue empties, so the next posted accept tries
  // accept4 at once.
  listen.readable = true;
}

void handle_socket_event(SocketObject& socket, std::uint32_t events, CompletionSink* sink) {
  // scoped_lock takes both mutexes together, avoiding deadlock with accept_into and close.
  if (socket.listening) {
    std::scoped_lock lock(g_accept_mutex, socket.mu);
    if (!socket.closed) run_pending_accepts(socket, sink);
    return;
  }
  std::scoped_lock lock(socket.mu);
  if (socket.closed || socket.fd < 0) return;
  // Hang-up and error mark input closed, so readable stays true after every read and no edge is
  // needed again.
  if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) socket.input_closed = true;
  if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
    socket.readable = true;
    run_receive(socket, sink);
  }
  // Hang-up and error also run queued sends, so they fail now instead of waiting for an EPOLLOUT
  // that may never come.
  if ((events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) && !socket.sends.empty()) run_sends(socket, sink);
}

}  // namespace detail

using detail::PendingAccept;
using detail::PendingIo;
using detail::SocketObject;

namespace {

// Checks shared by receives and sends. REQUIRES: socket.mu held.
bool ready_for_io(const SocketObject& socket) {
  // A closed socket is reported before the connection and port checks.
  if (socket.closed) {
    set_last_error(kWsaNotSocket);
    return false;
  }
  if (!socket.connected || socket.fd < 0) {
    set_last_error(kWsaNotConnected);
    return false;
  }
  if (!socket.port) {
    set_last_error(kWsaInvalidArgument);
    return false;
  }
  return true;
}

}  // namespace

// Always gives false. Even an accept that finishes at once is delivered through the port, because
// run_pending_accepts gets a null sink.
bool accept_into(Handle listen_socket, Handle accept_socket, void* address_buffer,
                 std::uint32_t address_bytes, Overlapped* overlapped) {
  auto listen = detail::socket_table().find(listen_socket);
  auto target = detail::socket_table().find(accept_socket);
  if (!listen || !target) {
    set_last_error(kWsaNotSocket);
    return false;
  }
  if (address_buffer == nullptr || address_bytes < kAcceptAddressBytes || overlapped == nullptr ||
      listen == target) {
    set_last_error(kWsaInvalidArgument);
    return false;
  }
  // Lock order: g_accept_mutex, the listen socket, then the target inside.
  std::scoped_lock lock(detail::g_accept_mutex, listen->mu);
  {
    std::scoped_lock target_lock(target->mu);
    if (listen->closed || target->closed) {
      set_last_error(kWsaNotSocket);
      return false;
    }
    // The target must have no descriptor yet and no other accept waiting to fill it.
    if (!listen->listening || !listen->port || target->fd >= 0 || target->accept_listener) {
      set_last_error(kWsaInvalidArgument);
      return false;
    }
    // This link lets closing the target find and cancel this accept on the listen queue.
    target->accept_listener = listen;
  }
  listen->accepts.push_back(
      PendingAccept{target, address_buffer, address_bytes, overlapped, overlapped->stamp});
  if (listen->readable) detail::run_pending_accepts(*listen, nullptr);
  set_last_error(kErrorIoPending);
  return false;
}

namespace {

// The socket a receive or send is posted on, or null with the last error set.
std::shared_ptr<detail::SocketObject> find_socket_for_io(Handle socket, const void* buffer,
                                                         std::uint32_t length,
                                                         const Overlapped* overlapped) {
  auto object = detail::socket_table().find(socket);
  if (!object) {
    set_last_error(kWsaNotSocket);
    return nullptr;
  }
  // A null buffer is allowed only with length 0.
  if (overlapped == nullptr || (buffer == nullptr && length > 0)) {
    set_last_error(kWsaInvalidArgument);
    return nullptr;
  }
  return object;
}

}  // namespace

bool receive_into(Handle socket, char* buffer, std::uint32_t length, Overlapped* overlapped) {
  auto object = find_socket_for_io(socket, buffer, length, overlapped);
  if (!object) return false;
  std::scoped_lock lock(object->mu);
  if (!ready_for_io(*object)) return false;
  // Reads at once only when no earlier receive waits, so receives complete in posting order.
  const bool first = object->receives.empty();
  object->receives.push_back(PendingIo{buffer, length, 0, overlapped, overlapped->stamp});
  if (first && object->readable) {
    detail::run_receive(*object, nullptr);
    // Completed at once: the completion is already on the port's queue, and the call gives true.
    if (object->receives.empty()) return true;
  }
  set_last_error(kErrorIoPending);
  return false;
}

bool send_from(Handle socket, const char* buffer, std::uint32_t length, Overlapped* overlapped) {
  auto object = find_socket_for_io(socket, buffer, length, overlapped);
  if (!object) return false;
  std::scoped_lock lock(object->mu);
  if (!ready_for_io(*object)) return false;
  PendingIo io{const_cast<char*>(buffer), length, 0, overlapped, overlapped->stamp};
  // Writes directly only when nothing is queued, so bytes never overtake an earlier send.
  if (object->sends.empty()) {
    // Nothing queued: write at once, and queue only what the descriptor did not take.
    while (io.done < length) {
      ssize_t n =
          ::send(object->fd, buffer + io.done, length - io.done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // A hard error on this direct write refuses the posting, and no completion follows.
      if (n < 0) {
        set_last_error(socket_error_from_errno(errno));
        return false;
      }
      io.done += static_cast<std::uint32_t>(n);
    }
    // Also true at once for length 0, since the loop never runs and done (0) equals length.
    if (io.done == length) {
      detail::deliver(*object->port, detail::make_completion(io, length, 0), nullptr);
      return true;
    }
  }
  // The unwritten remainder goes to the queue with done set; run_sends finishes it on EPOLLOUT.
  object->sends.push_back(io);
  detail::update_output_watch(*object);
  set_last_error(kErrorIoPending);
  return false;
}

}  // namespace quill::platform
