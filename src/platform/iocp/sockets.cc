// Socket handles: creation, options, binding, listening and closing with cancellation.
#include "platform/iocp/sockets.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/iocp/socket_objects.h"

namespace quill::platform {
namespace detail {

std::mutex g_accept_mutex;

HandleTable<SocketObject>& socket_table() {
  // Allocated and never deleted, so the table is never destroyed and stays usable while the
  // process exits.
  static auto* table = new HandleTable<SocketObject>(HandleKind::kSocket);
  return *table;
}

}  // namespace detail

using detail::SocketObject;

namespace {

std::shared_ptr<SocketObject> find_socket(Handle handle) {
  auto object = detail::socket_table().find(handle);
  if (!object) set_last_error(kWsaNotSocket);
  return object;
}

// Makes the descriptor of a fresh socket. REQUIRES: socket.mu held.
bool ensure_descriptor(SocketObject& socket) {
  // Makes the descriptor on first need and registers it with the port if the socket is already
  // associated.
  if (socket.closed) {
    set_last_error(kWsaNotSocket);
    return false;
  }
  if (socket.fd >= 0) return true;
  socket.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (socket.fd < 0) {
    set_last_error(socket_error_from_errno(errno));
    return false;
  }
  detail::register_with_port(socket);
  return true;
}

}  // namespace

// The low byte is the major version: 0x0202 gives 0, while 0x0100 gives kWsaVersionNotSupported.
int start_sockets(std::uint16_t version_word) {
  return (version_word & 0xFF) >= 1 ? 0 : kWsaVersionNotSupported;
}

Handle create_socket() {
  // Serials start at 1 and tell a socket apart from a later one that gets the same handle value.
  static std::atomic<std::uint32_t> serials{1};
  auto object = std::make_shared<SocketObject>();
  // Locked during insert, so a thread that finds the new handle waits until serial and handle are
  // set.
  std::scoped_lock lock(object->mu);
  object->serial = serials.fetch_add(1, std::memory_order_relaxed);
  object->handle = detail::socket_table().insert(object);
  // On 0 (table full), the object is released when it goes out of scope.
  if (object->handle == 0) set_last_error(kWsaTooManySockets);
  return object->handle;
}

bool bind_socket(Handle socket, std::uint32_t address, std::uint16_t port) {
  auto object = find_socket(socket);
  if (!object) return false;
  std::scoped_lock lock(object->mu);
  if (!ensure_descriptor(*object)) return false;
  int on = 1;
  ::setsockopt(object->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // The port is already in network order, so it is stored as given.
  local.sin_port = port;
  local.sin_addr.s_addr = address;
  if (::bind(object->fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    set_last_error(socket_error_from_errno(errno));
    return false;
  }
  return true;
}

bool listen_on_socket(Handle socket, int backlog) {
  auto object = find_socket(socket);
  if (!object) return false;
  std::scoped_lock lock(object->mu);
  if (!ensure_descriptor(*object)) return false;
  if (::listen(object->fd, backlog) != 0) {
    set_last_error(socket_error_from_errno(errno));
    return false;
  }
  object->listening = true;
  object->readable = true;  // connections may already wait in the backlog
  return true;
}

bool set_linger_option(Handle socket, std::uint16_t on, std::uint16_t seconds) {
  auto object = find_socket(socket);
  if (!object) return false;
  std::scoped_lock lock(object->mu);
  if (!ensure_descriptor(*object)) return false;
  linger value{};
  value.l_onoff = on != 0;
  value.l_linger = seconds;
  if (::setsockopt(object->fd, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0) {
    set_last_error(socket_error_from_errno(errno));
    return false;
  }
  return true;
}

int socket_local_port(Handle socket) {
  auto object = detail::socket_table().find(socket);
  if (!object) return 0;
  std::scoped_lock lock(object->mu);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // An unbound or descriptor-less socket gives 0.
  if (object->fd < 0 || ::getsockname(object->fd, reinterpret_cast<sockaddr*>(&local), &length)) {
    return 0;
  }
  return ntohs(local.sin_port);
}

bool close_socket(Handle socket) { return close_socket_unless_connected(socket, false) == 1; }

int close_socket_unless_connected(Handle socket, bool keep_connected) {
  auto object = detail::socket_table().find(socket);
  if (!object) {
    set_last_error(kWsaNotSocket);
    return 0;
  }
  // Held through the whole close. Accepts fill sockets only under this mutex, so the connected
  // check below stays true until removal.
  std::scoped_lock accept_lock(detail::g_accept_mutex);
  {
    std::scoped_lock lock(object->mu);
    if (keep_connected && object->connected) return -1;
  }
  // Removed only after that check, so a -1 result leaves the handle live.
  if (!detail::socket_table().remove(socket)) {  // closed by another thread meanwhile
    set_last_error(kWsaNotSocket);
    return 0;
  }
  // Aborted accepts carry 0 bytes. Without a port, the completion is dropped.
  auto abort_accept = [](const detail::PendingAccept& accept, detail::PortObject* port) {
    Completion aborted;
    aborted.overlapped = accept.overlapped;
    aborted.stamp = accept.stamp;
    aborted.error = kErrorOperationAborted;
    if (port) detail::deliver(*port, aborted, nullptr);
  };
  // An accept waiting to fill this socket is cancelled on its listen socket's queue.
  std::shared_ptr<SocketObject> listener;
  {
    std::scoped_lock lock(object->mu);
    // Moving clears the link. The socket's mu is released before the listener's is taken, since
    // lock order puts the listen socket first.
    listener = std::move(object->accept_listener);
  }
  if (listener) {
    std::scoped_lock lock(listener->mu);
    for (auto it = listener->accepts.begin(); it != listener->accepts.end(); ++it) {
      if (it->target == object) {
        abort_accept(*it, listener->port.get());
        listener->accepts.erase(it);
        break;
      }
    }
  }
  std::scoped_lock lock(object->mu);
  object->closed = true;
  // As a listen socket, each waiting accept's target is unlinked under its own mu, then the accept
  // is aborted.
  for (auto& accept : object->accepts) {
    {
      std::scoped_lock target_lock(accept.target->mu);
      accept.target->accept_listener.reset();
    }
    abort_accept(accept, object->port.get());
  }
  object->accepts.clear();
  // Cancelled receives and sends report the bytes already done, so a partly written send gives its
  // count.
  for (auto* queue : {&object->receives, &object->sends}) {
    for (const auto& io : *queue) {
      if (object->port) {
        detail::deliver(*object->port, detail::make_completion(io, io.done, kErrorNetnameDeleted),
                        nullptr);
      }
    }
    queue->clear();
  }
  if (object->fd >= 0) {
    // Taken out of the epoll set before closing the descriptor.
    if (object->registered) ::epoll_ctl(object->port->epoll_fd, EPOLL_CTL_DEL, object->fd, nullptr);
    ::close(object->fd);
    object->fd = -1;
  }
  object->registered = false;
  return 1;
}

bool read_accept_peer(const void* address_buffer, std::uint32_t address_bytes, sockaddr_in* peer) {
  if (address_buffer == nullptr || address_bytes < kAcceptAddressBytes || peer == nullptr) {
    return false;
  }
  std::memcpy(peer, address_buffer, sizeof *peer);
  return true;
}

std::uint32_t parse_ipv4(const std::string& text) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return INADDR_NONE;
  return address.s_addr;
}

std::string format_ipv4(std::uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr value{};
  value.s_addr = address;
  ::inet_ntop(AF_INET, &value, text, sizeof text);
  return text;
}

std::size_t open_socket_count() {
  // Live ports are counted along with sockets.
  return detail::socket_table().size() + detail::port_table().size();
}

}  // namespace quill::platform
