// Internal records of the completion-port layer (sockets.h is the interface).
//
// Lock order: g_accept_mutex, then a listen socket's `mu`, then an accept socket's `mu`,
// then a port's `mu`. A socket's `mu` guards its descriptor and its receive and send queues;
// g_accept_mutex guards every queue of pending accepts and every `accept_listener` link.
// Epoll reports a socket by its handle and serial number, never by address, so a closed
// socket's late events find nothing, also when its handle value was handed out again.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/iocp/sockets.h"
#include "platform/iocp/spin_mutex.h"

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
  std::uint32_t serial = 0;  // told apart from a later socket that got the same handle value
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

// A port is an epoll set that its waiting threads poll themselves, plus a queue for the
// completions that do not come from a poll (postings that finish at once, cancellations, the
// caller's own) and for the second and later completions of one poll.
struct PortObject {
  PortObject(int epoll, int wake, std::uint64_t number)
      : epoll_fd(epoll), wake_fd(wake), serial(number) {}
  ~PortObject();
  PortObject(const PortObject&) = delete;
  PortObject& operator=(const PortObject&) = delete;

  const int epoll_fd;
  const int wake_fd;  // in the epoll set, edge-triggered: each write wakes one poller
  SpinMutex mu;
  std::deque<Completion> queue;        // guarded by mu
  std::atomic<std::size_t> queued{0};  // the queue's length, readable without mu
  std::atomic<bool> closed{false};
  std::atomic<int> sleepers{0};           // threads in, or about to enter, epoll_wait on the port
  std::atomic<bool> wake_pending{false};  // a wake was written and no poller has taken it yet
  const std::uint64_t serial;             // never the same for two ports of the process
  std::atomic<int> waiting_threads{0};    // threads that have waited on the port
};

// Writes one wake to the port's eventfd: an edge that wakes one thread polling the port.
void write_wake(PortObject& port);

// Where the completions of one poll go: the first to the polling thread, which hands it
// straight back to its caller, the others to the port's queue.
struct CompletionSink {
  PortObject* port = nullptr;
  bool filled = false;
  Completion first;
};

extern std::mutex g_accept_mutex;

HandleTable<SocketObject>& socket_table();
HandleTable<PortObject>& port_table();

// Hands a completion to the sink of the thread that polls (null on any other thread) or queues
// it on the port; a queued completion from outside a poll wakes a waiter.
void deliver(PortObject& port, const Completion& completion, CompletionSink* sink);
Completion make_completion(const PendingIo& io, std::uint32_t bytes, int error);

// The key of a socket in its port's epoll set.
std::uint64_t epoll_key(const SocketObject& socket);
// Work a poller does for one epoll event of a socket. REQUIRES: nothing held.
void handle_socket_event(SocketObject& socket, std::uint32_t events, CompletionSink* sink);
// Accepts into pending accepts while the backlog has connections.
// REQUIRES: g_accept_mutex and listen.mu held.
void run_pending_accepts(SocketObject& listen, CompletionSink* sink);
// Registers the descriptor with the socket's port. REQUIRES: socket.mu held.
void register_with_port(SocketObject& socket);

}  // namespace quill::platform::detail
