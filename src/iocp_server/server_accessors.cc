// The server object's accessors of connections and instances, and its utility methods.
#include <algorithm>
#include <cstring>
#include <limits>

#include "iocp_server/server_gate.h"
#include "iocp_server/server_internal.h"
#include "platform/clock.h"

namespace quill::iocp {
namespace {

// Runs `work` on the slot's connection under its lock; `fallback` when there is none.
template <class V, class Result, class Work>
Result with_connection(ServerInstance<V>* instance, int slot, Result fallback, Work work) {
  // A null instance (no owned entry, or a call the gate refused) and any slot below 1 give the
  // fallback before the connection table is read.
  if (instance == nullptr || slot < 1) return fallback;
  // The table is held in a local for the whole call, so the connection found below comes from the
  // same table the lookup used.
  auto table = instance->load_connections();
  ServerConnection<V>* connection = table->at(slot);
  if (connection == nullptr) return fallback;
  // The connection's lock is held while `work` runs, so its reads and writes of the connection's
  // fields happen as one step for other holders of that lock.
  detail::ConnectionGuard guard(connection->lock);
  return work(*connection);
}

template <class V, class Result, class Work>
Result with_instance(ServerInstance<V>* instance, Result fallback, Work work) {
  if (instance == nullptr) return fallback;
  // Instance-wide fields such as the counts, the recycle limit and the default timeout are read
  // and written only under the instance's own lock.
  ServerLockGuard guard(instance->lock);
  return work(*instance);
}

// Saturates instead of wrapping: 3,000,000,000 gives 2,147,483,647, and a large negative
// difference gives the int minimum.
int clamp_to_int(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

}  // namespace

template <class V>
std::int32_t BasicIocpServer<V>::swap_memory_cell(std::int32_t* address, std::int32_t value) {
  std::int32_t old;
  // memcpy copies the four bytes without assuming `address` is aligned for std::int32_t.
  std::memcpy(&old, address, sizeof old);
  std::memcpy(address, &value, sizeof value);
  return old;
}

template <class V>
std::uintptr_t BasicIocpServer<V>::get_self_address(int, int) const {
  return reinterpret_cast<std::uintptr_t>(this);
}

template <class V>
std::string BasicIocpServer<V>::get_module_version() const requires V::kReceiveResizing {
  return "1.1.2";
}

template <class V>
double BasicIocpServer<V>::get_last_activity(int slot) {
  // The ModuleCall lives until the method returns, and the exit routine waits until every admitted
  // call has left, so the tables stay in place while the lambda runs.
  detail::ModuleCall call;
  return with_connection(owned_instance(call), slot, 0.0, [](ServerConnection<V>& c) {
    const double idle_ns = static_cast<double>(detail::steady_now_ns() - c.last_activity);
    // Idle nanoseconds become days, the unit of the date-time value: 43,200 s idle gives 43,200e9
    // / 1e9 / 86400 = 0.5, so the result is half a day before now.
    return platform::read_current_time() - idle_ns / 1e9 / 86400.0;
  });
}

template <class V>
bool BasicIocpServer<V>::touch_connection(int slot) {
  detail::ModuleCall call;
  return with_connection(owned_instance(call), slot, false, [](ServerConnection<V>& c) {
    // Both values come from the steady clock, so moving `last_activity` to now makes
    // get_remaining_seconds give the full timeout again.
    c.last_activity = detail::steady_now_ns();
    return true;
  });
}

template <class V>
bool BasicIocpServer<V>::set_connection_timeout(int slot, int seconds) {
  // A 0 or negative timeout becomes 1 second.
  seconds = std::max(seconds, 1);
  detail::ModuleCall call;
  return with_connection(owned_instance(call), slot, false, [seconds](ServerConnection<V>& c) {
    c.timeout = seconds;
    return true;
  });
}

template <class V>
int BasicIocpServer<V>::get_remaining_seconds(int slot) {
  detail::ModuleCall call;
  return with_connection(owned_instance(call), slot, 0, [](ServerConnection<V>& c) {
    // For example, a timeout of 30 and 42 whole seconds idle give -12, so a connection past its
    // timeout reads negative.
    return clamp_to_int(c.timeout - detail::whole_seconds_since(c.last_activity));
  });
}

template <class V>
int BasicIocpServer<V>::get_pending_send_bytes(int slot, int) {
  detail::ModuleCall call;
  // The pending count is wider than int, so it saturates at the int maximum.
  return with_connection(owned_instance(call), slot, 0,
                         [](ServerConnection<V>& c) { return clamp_to_int(c.pending_send_bytes); });
}

template <class V>
int BasicIocpServer<V>::read_pending_send_bytes(int slot, int ignored) requires(V::kNumber == 2) {
  return get_pending_send_bytes(slot, ignored);
}

template <class V>
std::string BasicIocpServer<V>::read_received_data(int slot, int length, int socket) {
  // A length below 1 returns before the gate is entered, so no call is counted.
  if (length < 1) return {};
  detail::ModuleCall call;
  return with_connection(owned_instance(call), slot, std::string(), [&](ServerConnection<V>& c) {
    const IoContext* context = c.io_context;
    // Nothing past the last receive's bytes or the buffer is handed out.
    if (static_cast<int>(c.socket) != socket || socket == 0 || context == nullptr ||
        static_cast<std::uint32_t>(length) > c.received_bytes ||
        static_cast<std::uint32_t>(length) > context->receive_length) {
      // For example, a length of 100 after a 60-byte receive gives empty, and so does a socket
      // that no longer matches because the slot now holds another client.
      return std::string();
    }
    // The bytes are copied under the connection's lock, so the copy holds the bytes of a single
    // receive.
    return std::string(context->receive_buffer, static_cast<std::size_t>(length));
  });
}

template <class V>
void BasicIocpServer<V>::get_peer_address(int slot, std::string* ip_text, int* port, int* socket) {
  detail::ModuleCall call;
  // The lambda returns 0 only to give with_connection a result type. The outputs go through the
  // pointers and are left untouched when there is no connection or no context.
  with_connection(owned_instance(call), slot, 0, [&](ServerConnection<V>& c) {
    const IoContext* context = c.io_context;
    if (context == nullptr) return 0;
    PeerInfo peer;
    sockaddr_in remote{};
    // The address buffer is the layer's while the slot's accept waits (it writes the next
    // peer there): it is read until the slot is re-armed, so on_close still finds the
    // departing client. A waiting slot gives 0.0.0.0, port 0.
    if (context->operation != kOperationAccept) {
      platform::read_accept_peer(context->address_buffer, kAddressBufferBytes, &remote);
    }
    peer.socket = context->socket;
    peer.peer_address = remote.sin_addr.s_addr;
    peer.ip_text = platform::format_ipv4(peer.peer_address);
    // The port is held in network byte order: the bytes 0x1F 0x90 give 8080.
    peer.peer_port = ntohs(remote.sin_port);
    peer.endpoint_text = peer.ip_text + ":" + std::to_string(peer.peer_port);
    if (ip_text != nullptr) *ip_text = peer.ip_text;
    if (port != nullptr) *port = peer.peer_port;
    if (socket != nullptr) *socket = static_cast<int>(peer.socket);
    return 0;
  });
}

template <class V>
bool BasicIocpServer<V>::set_user_value(int slot, int value) {
  detail::ModuleCall call;
  return with_connection(owned_instance(call), slot, false, [value](ServerConnection<V>& c) {
    c.user_value = value;
    return true;
  });
}

template <class V>
int BasicIocpServer<V>::get_user_value(int slot) {
  detail::ModuleCall call;
  return with_connection(owned_instance(call), slot, 0,
                         [](ServerConnection<V>& c) { return c.user_value; });
}

template <class V>
int BasicIocpServer<V>::get_waiting_count() {
  detail::ModuleCall call;
  return with_instance(owned_instance(call), 0,
                       [](ServerInstance<V>& i) { return i.waiting_count; });
}

template <class V>
int BasicIocpServer<V>::get_connected_count() {
  detail::ModuleCall call;
  return with_instance(owned_instance(call), 0,
                       [](ServerInstance<V>& i) { return i.connected_count; });
}

template <class V>
bool BasicIocpServer<V>::set_receive_buffer_size(int slot, int,
                                                 int size) requires V::kReceiveResizing {
  // Sizes below kInitialReceiveSize are raised to it. Only the wanted size is recorded here; the
  // buffer itself is not touched by this call.
  size = std::max(size, kInitialReceiveSize);
  detail::ModuleCall call;
  return with_connection(owned_instance(call), slot, false, [size](ServerConnection<V>& c) {
    // Only the resizing version has the field; clang instantiates this body for both.
    if constexpr (V::kReceiveResizing) c.sizes.wanted_receive_size = size;
    return true;
  });
}

template <class V>
int BasicIocpServer<V>::get_connection_state(int slot) {
  detail::ModuleCall call;
  return with_connection(owned_instance(call), slot, 0,
                         [](ServerConnection<V>& c) { return c.state; });
}

template <class V>
bool BasicIocpServer<V>::set_recycle_limit(int count) {
  // Counts below 10 become 10.
  count = std::max(count, 10);
  detail::ModuleCall call;
  return with_instance(owned_instance(call), false, [count](ServerInstance<V>& i) {
    i.recycle_limit = count;
    return true;
  });
}

template <class V>
bool BasicIocpServer<V>::set_default_timeout(int seconds) {
  seconds = std::max(seconds, 1);
  detail::ModuleCall call;
  return with_instance(owned_instance(call), false, [seconds](ServerInstance<V>& i) {
    i.default_timeout = seconds;
    return true;
  });
}

// The member bodies are defined only in this file, so these lines emit them for both versions.
// Members whose requires-clause fails for a version are not emitted for it.
template class BasicIocpServer<FirstVersion>;
template class BasicIocpServer<SecondVersion>;

}  // namespace quill::iocp
