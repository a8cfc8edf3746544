// The monitor of a running instance: counts connected and waiting slots, closes idle
// connections (after on_timeout, when the server has one) and recycles overdue accepts.
#include "iocp_server/server_internal.h"

namespace quill::iocp::detail {
namespace {

constexpr int kMonitorIntervalMs = 100;

template <class V>
bool instance_in_use(const RunContext<V>& run) {
  ServerLockGuard guard(run.instance->lock);
  return (run.instance->flags & 1) != 0;
}

template <class V>
bool is_idle(const ServerConnection<V>& connection) {
  return whole_seconds_since(connection.last_activity) > connection.timeout;
}

// The idle rule for a connected slot. REQUIRES: `guard` holds the connection's lock; leaves it.
// The close names the connection examined, so that a client who took the slot meanwhile (while
// on_timeout ran, or between the test and the close) is not closed in its place.
template <class V>
void apply_idle_rule(const RunContext<V>& run, int slot, ServerConnection<V>& connection,
                     ConnectionGuard& guard, bool with_timeout_event) {
  if (connection.announcing_accept) {  // examined again once its on_accept has returned
    guard.leave();
    return;
  }
  const std::uint64_t generation = connection.generation;
  if (with_timeout_event && is_idle(connection)) {
    const int socket = static_cast<int>(connection.socket);
    const int user_value = connection.user_value;
    guard.leave();
    invoke_event_4(run.on_timeout, slot, socket, user_value, run.user_param);
    guard.enter();
  }
  const bool idle = connection.generation == generation && is_idle(connection);
  guard.leave();
  if (idle) close_connection(run, slot, generation);
}

// The recycling rule for a slot without a client. REQUIRES: as apply_idle_rule.
template <class V>
void apply_recycle_rule(const RunContext<V>& run, int slot, ServerConnection<V>& connection,
                        ConnectionGuard& guard, int& recycles) {
  const bool overdue =
      whole_seconds_since(connection.last_activity) >= std::int64_t{connection.timeout} + 10;
  if (!overdue || recycles >= run.recycle_limit || connection.announcing_close) {
    guard.leave();
    return;
  }
  IoContext* context = connection.io_context;
  // An accept that has just been filled is left to its completion, so that its client is
  // not dropped unannounced; any other accept socket is closed (its accept completes as
  // aborted, and stale) and the slot re-armed.
  if (platform::close_socket_unless_connected(context->socket, true) < 0) {
    guard.leave();
    return;
  }
  ++recycles;
  context->operation = kOperationAccept;
  connection.accept_reposted = 0;
  guard.leave();
  repost_accept(run, slot);
}

template <class V>
int run_monitor(RunContext<V> run, bool with_timeout_event) {
  {
    ServerLockGuard guard(run.instance->lock);
    run.max_connections = run.instance->max_connections;
    run.recycle_limit = run.instance->recycle_limit;
  }
  int connected = 0;
  int waiting = 0;
  for (;;) {
    {
      ServerLockGuard guard(run.instance->lock);
      if (run.instance->flags == 0) return 0;
      run.instance->connected_count = connected;
      run.instance->waiting_count = waiting;
    }
    connected = 0;
    waiting = 0;
    int recycles = 0;
    for (int slot = 1; slot <= run.max_connections; ++slot) {
      if (!instance_in_use(run)) return 0;
      ServerConnection<V>* connection = run.table->at(slot);
      if (connection == nullptr) break;
      ConnectionGuard guard(connection->lock);
      if (connection->state != 0) {
        ++connected;
        apply_idle_rule(run, slot, *connection, guard, with_timeout_event);
      } else {
        ++waiting;
        apply_recycle_rule(run, slot, *connection, guard, recycles);
      }
      wait_ms(1);
    }
    // The pause between passes holds no lock.
    wait_ms(kMonitorIntervalMs);
  }
}

}  // namespace

template <class V>
int run_idle_monitor(RunContext<V> run) {
  return run_monitor(std::move(run), false);
}

template <class V>
int run_timeout_monitor(RunContext<V> run) {
  return run_monitor(std::move(run), true);
}

template int run_idle_monitor<FirstVersion>(RunContext<FirstVersion>);
template int run_idle_monitor<SecondVersion>(RunContext<SecondVersion>);
template int run_timeout_monitor<FirstVersion>(RunContext<FirstVersion>);
template int run_timeout_monitor<SecondVersion>(RunContext<SecondVersion>);

}  // namespace quill::iocp::detail
