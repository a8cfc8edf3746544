// Completion ports: a queue of completions, plus one epoll set that the waiting threads take
// turns to poll (one polls, the others wait on the queue), so that the thread that finds a
// socket ready usually handles its completion itself, without a hand-over.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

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
  static auto* table = new HandleTable<PortObject>;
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

// REQUIRES: port.mu held.
void wake_one_waiter(PortObject& port) {
  if (port.waiters > 0) {
    port.ready.notify_one();
  } else if (port.polling && !port.wake_pending) {
    port.wake_pending = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(port.wake_fd, &one, sizeof one);
  }
}

// One epoll_wait on behalf of every waiter of the port. Gives false when it timed out.
bool poll_port(PortObject& port, int timeout_ms) {
  epoll_event events[128];
  int count = ::epoll_wait(port.epoll_fd, events, 128, timeout_ms);
  if (count < 0) return errno == EINTR;
  for (int i = 0; i < count; ++i) {
    const auto handle = static_cast<Handle>(events[i].data.u64);
    if (handle == 0) {
      std::uint64_t value;
      [[maybe_unused]] auto read = ::read(port.wake_fd, &value, sizeof value);
      std::scoped_lock lock(port.mu);
      port.wake_pending = false;
      continue;
    }
    if (auto socket = socket_table().find(handle)) handle_socket_event(*socket, events[i].events);
  }
  return count > 0;
}

}  // namespace

void deliver(PortObject& port, const Completion& completion, bool from_poller) {
  std::scoped_lock lock(port.mu);
  if (port.closed) return;
  port.queue.push_back(completion);
  if (!from_poller) wake_one_waiter(port);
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
  event.events = EPOLLIN;
  event.data.u64 = 0;
  ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &event);
  return detail::port_table().insert(std::make_shared<PortObject>(epoll_fd, wake_fd));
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
  std::scoped_lock lock(object->mu);
  object->closed = true;
  object->queue.clear();
  object->ready.notify_all();
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(object->wake_fd, &one, sizeof one);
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
  detail::deliver(*object, completion, false);
  return true;
}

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
  std::unique_lock lock(p.mu);
  for (;;) {
    if (p.closed) {
      set_last_error(kErrorAbandonedWait);
      out->error = kErrorAbandonedWait;
      return false;
    }
    if (!p.queue.empty()) {
      *out = p.queue.front();
      p.queue.pop_front();
      if (!p.queue.empty()) detail::wake_one_waiter(p);
      if (out->error != 0) {
        set_last_error(out->error);
        return false;
      }
      return true;
    }
    int wait_ms = remaining_ms();
    if (timeout_ms >= 0 && wait_ms == 0) {
      set_last_error(kErrorWaitTimeout);
      out->error = kErrorWaitTimeout;
      return false;
    }
    if (!p.polling) {
      p.polling = true;
      lock.unlock();
      detail::poll_port(p, wait_ms);
      lock.lock();
      p.polling = false;
      if (p.waiters > 0) p.ready.notify_one();  // another waiter takes over the polling
      continue;
    }
    ++p.waiters;
    if (timeout_ms < 0) {
      p.ready.wait(lock);
    } else {
      p.ready.wait_until(lock, deadline);
    }
    --p.waiters;
  }
}

}  // namespace quill::platform
