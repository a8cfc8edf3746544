// Completion ports over epoll. Every thread that waits on a port polls the port's epoll set
// itself and completes the I/O it was woken for, handing the first completion straight back
// to its caller: no hand-over between threads on the common path. Completions that do not
// come from that thread's poll wait in the port's queue; whoever takes one while more remain
// wakes the next waiter, so queued completions spread over the waiting threads.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/iocp/socket_objects.h"

namespace quill::platform {
namespace detail {

PortObject::~PortObject() {
  ::close(epoll_fd);
  ::close(wake_fd);
}

HandleTable<PortObject>& port_table() {
  static auto* table = new HandleTable<PortObject>(HandleKind::kPort);
  return *table;
}

Completion make_completion(const PendingIo& io, std::uint32_t bytes, int error) {
  Completion completion;
  completion.bytes = bytes;
  completion.overlapped = io.overlapped;
  completion.stamp = io.stamp;
  completion.error = error;
  return completion;
}

namespace {

// Wakes one thread polling the port, unless a wake is already on its way: the thread it wakes
// passes the wake on while completions remain.
void wake_one_waiter(PortObject& port) {
  if (port.sleepers.load() == 0 || port.wake_pending.exchange(true)) return;
  write_wake(port);
}

}  // namespace

void write_wake(PortObject& port) {
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(port.wake_fd, &one, sizeof one);
}

std::uint64_t epoll_key(const SocketObject& socket) {
  return static_cast<std::uint64_t>(socket.serial) << 32 | socket.handle;
}

void deliver(PortObject& port, const Completion& completion, CompletionSink* sink) {
  const bool own_poll = sink != nullptr && sink->port == &port;
  if (own_poll && !sink->filled) {
    sink->first = completion;
    sink->filled = true;
    return;
  }
  {
    std::scoped_lock lock(port.mu);
    if (port.closed.load()) return;
    port.queue.push_back(completion);
    port.queued.store(port.queue.size());
  }
  // The polling thread wakes the next waiter itself when it hands its first completion out.
  if (!own_poll) wake_one_waiter(port);
}

}  // namespace detail

using detail::PortObject;

Handle create_completion_port() {
  int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0) {
    set_last_error(socket_error_from_errno(errno));
    return 0;
  }
  int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    set_last_error(socket_error_from_errno(errno));
    ::close(epoll_fd);
    return 0;
  }
  epoll_event event{};
  event.events = EPOLLIN | EPOLLET;  // never read: each write is an edge that wakes one poller
  event.data.u64 = 0;
  ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &event);
  static std::atomic<std::uint64_t> serials{1};
  return detail::port_table().insert(
      std::make_shared<PortObject>(epoll_fd, wake_fd, serials.fetch_add(1)));
}

Handle associate_with_port(Handle socket, Handle port, std::uintptr_t key) {
  auto socket_object = detail::socket_table().find(socket);
  auto port_object = detail::port_table().find(port);
  if (!socket_object || !port_object) {
    set_last_error(socket_object ? kErrorInvalidHandle : kWsaNotSocket);
    return 0;
  }
  std::scoped_lock lock(socket_object->mu);
  if (socket_object->closed || socket_object->port) {
    set_last_error(kWsaInvalidArgument);
    return 0;
  }
  socket_object->port = port_object;
  socket_object->key = key;
  if (socket_object->fd >= 0) detail::register_with_port(*socket_object);
  return port;
}

bool close_port(Handle port) {
  auto object = detail::port_table().remove(port);
  if (!object) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  {
    std::scoped_lock lock(object->mu);
    object->closed.store(true);
    object->queue.clear();
    object->queued.store(0);
  }
  detail::write_wake(*object);
  return true;
}

bool post_completion(Handle port, std::uint32_t bytes, std::uintptr_t key, Overlapped* overlapped) {
  auto object = detail::port_table().find(port);
  if (!object) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  Completion completion;
  completion.bytes = bytes;
  completion.key = key;
  completion.overlapped = overlapped;
  completion.stamp = overlapped ? overlapped->stamp : 0;
  detail::deliver(*object, completion, nullptr);
  return true;
}

namespace {

// Events one poll takes. A port that one thread serves takes many at once, as a plain event
// loop does. A port that several threads serve takes one: the kernel then hands each ready
// socket to a sleeping waiter of its own, and no completion waits in the queue behind the I/O
// of the others that the same poll found.
constexpr int kPollBatchAlone = 32;
constexpr int kPollBatchShared = 1;

// The port the calling thread last waited on, by serial number, so that each thread counts
// itself once among a port's waiting threads.
thread_local std::uint64_t t_port_serial = 0;

// REQUIRES: the calling thread waits on `port` now.
int poll_batch(PortObject& port) {
  if (t_port_serial != port.serial) {
    t_port_serial = port.serial;
    port.waiting_threads.fetch_add(1, std::memory_order_relaxed);
  }
  return port.waiting_threads.load(std::memory_order_relaxed) > 1 ? kPollBatchShared
                                                                  : kPollBatchAlone;
}

// Takes the oldest queued completion, if any.
bool take_queued(PortObject& port, Completion* out) {
  if (port.queued.load() == 0) return false;
  std::scoped_lock lock(port.mu);
  if (port.queue.empty()) return false;
  *out = port.queue.front();
  port.queue.pop_front();
  port.queued.store(port.queue.size());
  return true;
}

// Gives a taken completion to the caller; completions still queued go to the next waiter.
bool hand_out(PortObject& port, Completion* out) {
  if (port.queued.load() > 0) detail::wake_one_waiter(port);
  if (out->error != 0) {
    set_last_error(out->error);
    return false;
  }
  return true;
}

std::atomic<void (*)()> g_poll_hook{nullptr};

// Polls once, completing the I/O of the sockets found ready. Gives true when the first of
// those completions went into `sink`.
bool poll_port(PortObject& port, int timeout_ms, detail::CompletionSink* sink) {
  epoll_event events[kPollBatchAlone];
  const int batch = poll_batch(port);
  if (auto hook = g_poll_hook.load()) hook();
  const int count = ::epoll_wait(port.epoll_fd, events, batch, timeout_ms);
  port.sleepers.fetch_sub(1);
  bool woken = false;
  for (int i = 0; i < count; ++i) {
    const std::uint64_t key = events[i].data.u64;
    if (key == 0) {  // a wake: the queue or the port's closing is looked at next
      port.wake_pending.store(false);
      woken = true;
      continue;
    }
    const auto handle = static_cast<Handle>(key & 0xFFFFFFFFu);
    auto socket = detail::socket_table().find(handle);
    if (socket && socket->serial == key >> 32) {
      detail::handle_socket_event(*socket, events[i].events, sink);
    }
  }
  // The closing's wake, taken in the same poll as a completion this thread hands out, is passed
  // on now: the thread does not look at the port again (its next wait finds the handle gone),
  // and every other waiter must still leave.
  if (woken && sink->filled && port.closed.load()) detail::write_wake(port);
  return sink->filled;
}

}  // namespace

void set_poll_hook_for_testing(void (*hook)()) { g_poll_hook.store(hook); }

bool get_queued_completion(Handle port, Completion* out, int timeout_ms) {
  *out = Completion{};
  auto object = detail::port_table().find(port);
  if (!object) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  PortObject& p = *object;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  auto remaining_ms = [&]() -> int {
    if (timeout_ms < 0) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  };
  for (bool polled = false;; polled = true) {
    if (p.closed.load()) {
      // Every waiter leaves: each passes the wake on to the next one still polling.
      detail::write_wake(p);
      set_last_error(kErrorAbandonedWait);
      out->error = kErrorAbandonedWait;
      return false;
    }
    if (take_queued(p, out)) return hand_out(p, out);
    const int wait_ms = remaining_ms();
    if (polled && wait_ms == 0) {
      set_last_error(kErrorWaitTimeout);
      out->error = kErrorWaitTimeout;
      return false;
    }
    // Counted as polling before the queue is looked at again, so that a completion queued
    // meanwhile either is seen here or finds this thread to wake.
    p.sleepers.fetch_add(1);
    if (p.queued.load() > 0 || p.closed.load()) {
      p.sleepers.fetch_sub(1);
      continue;
    }
    detail::CompletionSink sink;
    sink.port = &p;
    if (poll_port(p, wait_ms, &sink)) {
      *out = sink.first;
      return hand_out(p, out);
    }
  }
}

}  // namespace quill::platform
