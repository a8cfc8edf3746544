// The completion workers: accepts, receives and sends that complete on the instance's port,
// and the connection routines they share with the send, disconnect and monitor code.
#include "iocp_server/server_internal.h"
#include "platform/iocp/heaps.h"

namespace quill::iocp::detail {
namespace {

bool in_lost_connection_group(int code) {
  return code == platform::kErrorNetnameDeleted || code == platform::kErrorInvalidHandle ||
         code == platform::kErrorConnectionAborted || code == platform::kErrorAbandonedWait ||
         code == platform::kErrorSemTimeout;
}

// After an event on the connection `generation`: a connection that a disconnect marked
// `closing` is closed; else the next receive is posted, and a failed posting closes it. Both
// leave alone a connection that ended meanwhile (whoever ended it announced it) and the
// slot's next client.
template <class V>
void close_or_receive(const RunContext<V>& run, int slot, ServerConnection<V>& connection,
                      std::uint64_t generation) {
  bool closing;
  {
    ConnectionGuard guard(connection.lock);
    closing = connection.closing != 0;
  }
  if (closing || !post_receive(run, slot, generation)) close_connection(run, slot, generation);
}

template <class V>
void on_accept_completed(const RunContext<V>& run, int slot, ServerConnection<V>& connection,
                         IoContext* context, std::uint64_t stamp) {
  ConnectionGuard guard(connection.lock);
  if (stamp != context->overlapped.stamp) return;  // an earlier posting of a re-armed context
  connection.state = 1;
  connection.accept_reposted = 0;
  connection.announcing_accept = true;
  context->operation = kOperationReceive;
  platform::associate_with_port(context->socket, run.completion_port, 0);
  connection.last_activity = steady_now_ns();
  const int user_value = connection.user_value;
  connection.socket = context->socket;
  connection.last_client_socket = context->socket;
  const int socket = static_cast<int>(connection.socket);
  const std::uint64_t generation = connection.generation;
  guard.leave();
  invoke_event_4(run.on_accept, slot, socket, user_value, run.user_param);
  guard.enter();
  connection.announcing_accept = false;
  guard.leave();
  if constexpr (V::kReceiveBeforeClosingTest) {
    if (!post_receive(run, slot, generation)) {
      close_connection(run, slot, generation);
      return;
    }
    bool closing;
    {
      ConnectionGuard again(connection.lock);
      closing = connection.closing != 0;
    }
    if (closing) close_connection(run, slot, generation);
  } else {
    close_or_receive(run, slot, connection, generation);
  }
}

template <class V>
void on_receive_completed(const RunContext<V>& run, int slot, ServerConnection<V>& connection,
                          IoContext* context, std::uint64_t stamp, std::uint32_t bytes) {
  ConnectionGuard guard(connection.lock);
  if (stamp != context->overlapped.stamp) return;
  const std::uint64_t generation = connection.generation;
  if (bytes == 0) {  // the peer closed the connection
    guard.leave();
    close_connection(run, slot, generation);
    return;
  }
  if ((connection.state & 1) == 0) return;  // closed meanwhile: no event, no new receive
  connection.last_activity = steady_now_ns();
  connection.received_bytes = bytes;
  const int socket = static_cast<int>(connection.socket);
  const int user_value = connection.user_value;
  guard.leave();
  invoke_event_5(run.on_receive, slot, static_cast<int>(bytes), socket, user_value, run.user_param);
  close_or_receive(run, slot, connection, generation);
}

// A send completed (error 0) or failed: its bytes are booked off, unless the connection it was
// made for has ended, and its context is released.
template <class V>
void on_send_finished(const RunContext<V>& run, ServerConnection<V>& connection, IoContext* context,
                      std::uint32_t bytes, int error) {
  ConnectionGuard guard(connection.lock);
  if (context->overlapped.stamp == connection.generation) {
    if (error == 0) {
      connection.pending_send_bytes -= bytes;
    } else {
      connection.pending_send_bytes = 0;  // a failed send forgets every pending byte
    }
    connection.last_activity = steady_now_ns();
  }
  free_send_context<V>(run.heap, context);
}

template <class V>
void on_failed_completion(const RunContext<V>& run, int slot, ServerConnection<V>& connection,
                          IoContext* context, const platform::Completion& done) {
  const int code = done.error;
  if (code == platform::kErrorOperationAborted) return;
  const bool lost = in_lost_connection_group(code);
  if (context != connection.io_context) {  // a send context: every code but 995 releases it
    on_send_finished(run, connection, context, 0, code);
    return;
  }
  if (!lost) return;
  int operation;
  std::uint64_t generation;
  {
    ConnectionGuard guard(connection.lock);
    if (done.stamp != context->overlapped.stamp) return;
    operation = context->operation;
    generation = connection.generation;
    if (operation == kOperationAccept) {
      connection.accept_reposted = 0;
      platform::close_socket(context->socket);
    }
  }
  if (operation == kOperationReceive) close_connection(run, slot, generation);
  if (operation == kOperationAccept) repost_accept(run, slot);
}

}  // namespace

template <class V>
void free_send_context(Handle heap, IoContext* context) {
  ServerLockGuard guard(module_globals<V>().context_heap_lock);
  if (context->send_buffer != nullptr) platform::heap_free(heap, context->send_buffer);
  platform::heap_free(heap, context);
}

template <class V>
int run_completion_worker(RunContext<V> run) {
  for (;;) {
    platform::Completion done;
    const bool ok =
        platform::get_queued_completion(run.completion_port, &done, platform::kInfiniteWait);
    if (ok && done.key == 5) return 0;
    if (!ok && done.overlapped == nullptr) return 0;  // the port was closed
    if (done.overlapped == nullptr) continue;
    auto* context = reinterpret_cast<IoContext*>(done.overlapped);
    ServerConnection<V>* connection = run.table->at(context->slot);
    if (connection == nullptr) continue;
    if (!ok) {
      on_failed_completion(run, context->slot, *connection, context, done);
      continue;
    }
    if (context != connection->io_context) {
      on_send_finished(run, *connection, context, done.bytes, 0);
      continue;
    }
    int operation;
    {
      ConnectionGuard guard(connection->lock);
      operation = context->operation;
    }
    if (operation == kOperationAccept) {
      on_accept_completed(run, context->slot, *connection, context, done.stamp);
    } else if (operation == kOperationReceive) {
      on_receive_completed(run, context->slot, *connection, context, done.stamp, done.bytes);
    }
  }
}

template <class V>
void close_connection(const RunContext<V>& run, int slot, std::uint64_t generation) {
  ServerConnection<V>* connection = run.table->at(slot);
  if (connection == nullptr) return;
  Handle socket;
  int user_value;
  {
    ConnectionGuard guard(connection->lock);
    // Closed and announced once; and never the slot's next connection.
    if ((connection->state & 1) == 0 || connection->generation != generation) return;
    connection->state = 0;
    connection->announcing_close = true;
    socket = connection->socket;
    user_value = connection->user_value;
    if (connection->closing == 0) platform::close_socket(socket);
  }
  invoke_event_4(run.on_close, slot, static_cast<int>(socket), user_value, run.user_param);
  {
    ConnectionGuard guard(connection->lock);
    connection->announcing_close = false;
  }
  repost_accept(run, slot);
}

template <class V>
bool repost_accept(const RunContext<V>& run, int slot, bool retry) {
  ServerConnection<V>* connection = run.table->at(slot);
  if (connection == nullptr) return false;
  int default_timeout;
  {
    ServerLockGuard instance_guard(run.instance->lock);
    default_timeout = run.instance->default_timeout;
  }
  ConnectionGuard guard(connection->lock);
  if (!retry && connection->accept_reposted != 0) return false;
  if (run.table->stopped.load()) return false;  // the stop's sweep may have passed this slot
  Handle socket;
  {
    ServerLockGuard heap_guard(module_globals<V>().context_heap_lock);
    socket = platform::create_socket();
  }
  // Handle values come round again in time: the slot's next client never gets the value of
  // the client before it, which a caller may still hold, nor the slot's current value.
  auto taken = [&](Handle value) {
    return value != 0 && (value == connection->socket || value == connection->last_client_socket);
  };
  while (taken(socket)) {
    const Handle other = platform::create_socket();  // made while the refused value is live
    platform::close_socket(socket);
    socket = other;
  }
  if (socket == 0) return false;
  IoContext* context = connection->io_context;
  context->operation = kOperationAccept;
  context->socket = socket;
  context->overlapped.stamp = next_posting_stamp();
  connection->socket = V::kSocketWhileWaiting ? socket : 0;
  connection->send_socket = 0;
  connection->pending_send_bytes = 0;
  if constexpr (V::kReceiveResizing) connection->sizes.wanted_receive_size = kInitialReceiveSize;
  connection->user_value = 0;
  connection->state = 0;
  connection->accept_reposted = 1;
  connection->closing = 0;
  connection->last_activity = steady_now_ns();
  connection->timeout = default_timeout;
  connection->received_bytes = 0;
  ++connection->generation;
  char* address_buffer = context->address_buffer;
  platform::Overlapped* overlapped = &context->overlapped;
  guard.leave();
  if (platform::accept_into(run.listen_socket, socket, address_buffer, kAddressBufferBytes,
                            overlapped) ||
      platform::last_error() == platform::kErrorIoPending) {
    return true;
  }
  if (platform::last_error() == platform::kErrorModNotFound) {
    platform::close_socket(socket);
    return repost_accept(run, slot, true);
  }
  return false;  // the socket stays in the context; the monitor's recycling closes it
}

template <class V>
bool post_receive(const RunContext<V>& run, int slot, std::uint64_t generation) {
  ServerConnection<V>* connection = run.table->at(slot);
  if (connection == nullptr) return false;
  ConnectionGuard guard(connection->lock);
  IoContext* context = connection->io_context;
  // The caller let go of the lock after its event: meanwhile the monitor or a disconnect may
  // have closed the connection and re-armed its context for the next accept, which may even
  // have been filled. Posting a receive then would take over the slot's accept or receive.
  if ((connection->state & 1) == 0 || connection->generation != generation ||
      context->operation != kOperationReceive) {
    return false;
  }
  if constexpr (V::kReceiveResizing) {
    auto& sizes = connection->sizes;
    if (sizes.receive_size != sizes.wanted_receive_size) {
      ServerLockGuard heap_guard(module_globals<V>().context_heap_lock);
      auto* buffer = static_cast<char*>(platform::heap_alloc(
          run.heap, static_cast<std::size_t>(sizes.wanted_receive_size), false));
      if (buffer != nullptr) {
        platform::heap_free(run.heap, context->receive_buffer);
        sizes.receive_size = sizes.wanted_receive_size;
        context->receive_buffer = buffer;
        context->receive_length = static_cast<std::uint32_t>(sizes.wanted_receive_size);
      }
    }
  }
  context->overlapped.stamp = next_posting_stamp();
  connection->received_bytes = 0;  // the posting may write into the buffer at once
  const Handle socket = context->socket;
  char* buffer = context->receive_buffer;
  const std::uint32_t length = context->receive_length;
  guard.leave();
  return platform::receive_into(socket, buffer, length, &context->overlapped) ||
         platform::last_error() == platform::kErrorIoPending;
}

#define QUILL_IOCP_WORKER_ROUTINES(V)                                          \
  template void free_send_context<V>(Handle, IoContext*);                      \
  template int run_completion_worker<V>(RunContext<V>);                        \
  template void close_connection<V>(const RunContext<V>&, int, std::uint64_t); \
  template bool repost_accept<V>(const RunContext<V>&, int, bool);             \
  template bool post_receive<V>(const RunContext<V>&, int, std::uint64_t);
QUILL_IOCP_WORKER_ROUTINES(FirstVersion)
QUILL_IOCP_WORKER_ROUTINES(SecondVersion)

}  // namespace quill::iocp::detail
