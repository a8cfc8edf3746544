// Internal records of the completion-port layer (sockets.h is the interface).
//
// Lock order: g_accept_mutex, then a listen socket's `mu`, then an accept socket's `mu`,
// then a port's `mu`. A socket's `mu` guards its descriptor and its receive and send queues;
// g_accept_mutex guards every queue of pending accepts and every `accept_listener` link.
// Epoll reports a socket by its handle, never by address, so a closed socket's late events
// find nothing.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/iocp/sockets.h"

namespace quill::platform::detail {

struct PortObject;

struct PendingIo {
  char* buffer = nullptr;
  std::uint32_t length = 0;
  std::uint32_t done = 0;
  Overlapped* overlapped = nullptr;
  std::uint64_t stamp = 0;
};

struct SocketObject;

struct PendingAccept {
  std::shared_ptr<SocketObject> target;
  void* address_buffer = nullptr;
  std::uint32_t address_bytes = 0;
  Overlapped* overlapped = nullptr;
  std::uint64_t stamp = 0;
};

struct SocketObject {
  Handle handle = 0;
  std::mutex mu;
  int fd = -1;
  bool closed = false;
  bool listening = false;
  bool connected = false;
  std::shared_ptr<PortObject> port;
  std::uintptr_t key = 0;
  bool registered = false;
  bool watching_output = false;
  bool readable = false;      // an input edge came while no receive waited
  bool input_closed = false;  // the peer's end or an error was reported: reads never block
  std::deque<PendingIo> receives;
  std::deque<PendingIo> sends;
  // Guarded by g_accept_mutex.
  std::deque<PendingAccept> accepts;
  std::shared_ptr<SocketObject> accept_listener;
};

struct PortObject {
  PortObject(int epoll, int wake) : epoll_fd(epoll), wake_fd(wake) {}
  ~PortObject();
  PortObject(const PortObject&) = delete;
  PortObject& operator=(const PortObject&) = delete;

  const int epoll_fd;
  const int wake_fd;
  std::mutex mu;
  std::condition_variable ready;
  std::deque<Completion> queue;
  bool closed = false;
  bool polling = false;  // one waiter at a time runs epoll_wait for the others
  bool wake_pending = false;
  int waiters = 0;
};

extern std::mutex g_accept_mutex;

HandleTable<SocketObject>& socket_table();
HandleTable<PortObject>& port_table();

// Queues a completion; `from_poller` is true on the thread that runs epoll_wait for the port.
void deliver(PortObject& port, const Completion& completion, bool from_poller);
Completion make_completion(const PendingIo& io, std::uint32_t bytes, int error);

// Work the poller does for one epoll event. REQUIRES: nothing held.
void handle_socket_event(SocketObject& socket, std::uint32_t events);
// Accepts into pending accepts while the backlog has connections.
// REQUIRES: g_accept_mutex and listen.mu held.
void run_pending_accepts(SocketObject& listen, bool from_poller);
// Registers the descriptor with the socket's port. REQUIRES: socket.mu held.
void register_with_port(SocketObject& socket);

}  // namespace quill::platform::detail
