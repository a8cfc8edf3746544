// Sending and disconnecting.
#include <algorithm>
#include <cstring>
#include <limits>

#include "collector/text/delays.h"
#include "iocp_server/server_gate.h"
#include "iocp_server/server_internal.h"
#include "platform/iocp/heaps.h"

namespace quill::iocp {
namespace detail {
namespace {

// The short back-pressure wait of a send.
template <class V>
void send_wait() {
  if constexpr (V::kSendWaitPumps) {
    collector::delay_in_slices(1);
  } else {
    wait_ms(1);
  }
}

// Whether the connection still takes sends named with `socket`. REQUIRES: its lock held.
template <class V>
bool takes_sends(const ServerConnection<V>& connection, Handle socket) {
  return (connection.state & 1) != 0 && connection.socket != 0 && connection.closing == 0 &&
         connection.send_socket == socket;
}

// Stores the connection's pending count into `pending` (when passed) and tells whether it is
// over the back-log limit. REQUIRES: its lock held.
template <class V>
bool over_backlog_limit(const ServerConnection<V>& connection, int* pending) {
  if (pending != nullptr) {
    *pending = static_cast<int>(
        std::min<std::int64_t>(connection.pending_send_bytes, std::numeric_limits<int>::max()));
  }
  return connection.pending_send_bytes > V::kSendBacklogLimit;
}

}  // namespace

template <class V>
IoContext* alloc_send_context(Handle heap) {
  ServerLockGuard guard(module_globals<V>().context_heap_lock);
  auto* context = static_cast<IoContext*>(platform::heap_alloc(heap, sizeof(IoContext), true));
  if (context != nullptr) context->operation = kOperationSend;
  return context;
}

template <class V>
bool post_send(ConnectionTable<V>& table, int slot, IoContext* context) {
  ServerConnection<V>& connection = *table.at(slot);
  const bool done = platform::send_from(context->socket, context->send_buffer, context->send_length,
                                        &context->overlapped);
  if (!done && platform::last_error() != platform::kErrorIoPending) return false;
  ConnectionGuard guard(connection.lock);
  connection.send_pending = done ? 0 : 1;
  return true;
}

template IoContext* alloc_send_context<FirstVersion>(Handle);
template IoContext* alloc_send_context<SecondVersion>(Handle);
template bool post_send<FirstVersion>(ConnectionTable<FirstVersion>&, int, IoContext*);
template bool post_send<SecondVersion>(ConnectionTable<SecondVersion>&, int, IoContext*);

// The send under the connection's own lock only. A connection whose back-log is over the limit
// refuses the send at once, so a peer that never reads costs its senders no wait once its
// back-log is full; under the limit, a send after one that went pending waits 1 ms with no lock
// held, so such a peer holds back its own sends and nobody else's.
template <class V>
bool send_on_table(ConnectionTable<V>& table, int slot, Handle socket, const std::string& data,
                   int* pending, int timeout) {
  ServerConnection<V>* connection = table.at(slot);
  if (connection == nullptr) return false;
  const auto n = static_cast<std::uint32_t>(data.size());
  ConnectionGuard guard(connection->lock);
  if ((connection->state & 1) == 0 || connection->socket == 0 || connection->closing != 0) {
    return false;
  }
  if (connection->send_socket == 0) connection->send_socket = connection->socket;
  if (connection->send_socket != socket) return false;
  if (over_backlog_limit(*connection, pending)) return false;
  if (connection->send_pending != 0) {
    guard.leave();
    send_wait<V>();
    guard.enter();
    if (!takes_sends(*connection, socket)) return false;
    if (over_backlog_limit(*connection, pending)) return false;
  }
  IoContext* context = alloc_send_context<V>(table.heap);
  if (context == nullptr) return false;
  {
    ServerLockGuard heap_guard(module_globals<V>().context_heap_lock);
    context->send_buffer = static_cast<char*>(platform::heap_alloc(table.heap, n, false));
    if (context->send_buffer == nullptr) {
      platform::heap_free(table.heap, context);
      return false;
    }
  }
  std::memcpy(context->send_buffer, data.data(), n);
  context->socket = socket;
  context->send_length = n;
  context->slot = slot;
  const std::uint64_t generation = connection->generation;
  context->overlapped.stamp = generation;
  connection->pending_send_bytes += n;
  guard.leave();
  // Once posted, the context belongs to the worker that takes its completion.
  if (post_send(table, slot, context)) {
    if (timeout > 1) {
      ConnectionGuard again(connection->lock);
      // Only for the connection the data went to, not a client that took the slot since.
      if (connection->generation == generation) connection->timeout = timeout;
    }
    return true;
  }
  {
    ConnectionGuard again(connection->lock);
    if (connection->generation == generation) connection->pending_send_bytes -= n;
  }
  free_send_context<V>(table.heap, context);
  return false;
}

}  // namespace detail

template <class V>
bool BasicIocpServer<V>::send_to_connection(int slot, int socket, const std::string& data,
                                            int* pending, int timeout) {
  if (data.empty() || data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return false;
  }
  if (instance_number <= 0 || slot <= 0 || socket <= 0) return false;
  detail::ModuleCall call;
  ServerInstance<V>* instance = owned_instance(call);
  if (instance == nullptr) return false;
  // Sends do not take the object's lock: a send waits only for its own connection.
  auto table = instance->load_connections();
  return detail::send_on_table(*table, slot, static_cast<Handle>(socket), data, pending, timeout);
}

template <class V>
bool BasicIocpServer<V>::disconnect_connection(int slot, int) {
  if (instance_number <= 0 || slot <= 0) return false;
  detail::ModuleCall call;
  ServerInstance<V>* instance = owned_instance(call);
  if (instance == nullptr) return false;
  auto table = instance->load_connections();
  ServerConnection<V>* connection = table->at(slot);
  if (connection == nullptr) return false;
  {
    detail::ConnectionGuard guard(connection->lock);
    if (connection->state == 0) {
      guard.leave();
      if constexpr (V::kNumber == 1) detail::wait_ms(10);
      return false;
    }
    platform::close_socket(connection->socket);
    connection->closing = 1;
  }
  if constexpr (V::kNumber == 1) detail::wait_ms(10);
  return true;
}

template class BasicIocpServer<FirstVersion>;
template class BasicIocpServer<SecondVersion>;

}  // namespace quill::iocp
