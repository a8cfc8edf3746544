// Routines shared by the server module's units: what one run of an instance hands its worker
// and monitor threads, the connection routines, the clock and the waits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "iocp_server/server_module.h"

namespace quill::iocp::detail {

// What the workers and the monitor of one run read once. The table reference keeps the run's
// slots and heap alive for as long as the thread lives, whatever a stop does meanwhile.
template <class V>
struct RunContext {
  ServerInstance<V>* instance = nullptr;
  int instance_number = 0;
  std::shared_ptr<ConnectionTable<V>> table;
  Handle listen_socket = 0;
  Handle completion_port = 0;
  Handle heap = 0;
  Event4 on_accept;
  Event4 on_close;
  Event5 on_receive;
  Event4 on_timeout;
  int user_param = 0;
  int max_connections = 0;
  int recycle_limit = 0;
};

// The run whose worker or monitor the calling thread is, or null.
RunThreads* current_run();

// The rule for a thread of a run (its worker or monitor, in a handler) calling a method of the
// object that started the run or of a copy, which shares the object's lock section `object`:
// true, and the method gives its default, when the run is stale for that object:
// - the run has ended (a stop of it, a restart of the object among them, the exit routine, a
//   start-up, or its failed start);
// - or the object called names another start (`token`) than the run's, though the run still
//   goes: it is a copy made before the run's start, or it and the run's starter are an
//   original and a copy started apart.
// The wait for the object's turn tests the end alone: its caller tested the token just before,
// and the start an object names cannot move away from a run still going, as the start that
// moves it stops the object's run first.
bool on_thread_of_stale_run(Handle object, std::optional<std::uint64_t> token = std::nullopt);

// Counts the calling thread among its run's threads while it lives: made first thing on a
// worker or monitor thread, after the starter's thread_starting.
class RunThreadScope {
 public:
  explicit RunThreadScope(std::shared_ptr<RunThreads> run);
  ~RunThreadScope();
  RunThreadScope(const RunThreadScope&) = delete;
  RunThreadScope& operator=(const RunThreadScope&) = delete;

 private:
  std::shared_ptr<RunThreads> run_;
};

// A plain wait.
void wait_ms(int ms);
std::int64_t steady_now_ns();
// Whole seconds from a steady-clock stamp to now (negative for a later stamp).
std::int64_t whole_seconds_since(std::int64_t stamp_ns);
// A stamp for the next posting on a slot context; never 0.
std::uint64_t next_posting_stamp();
// Raise an event. REQUIRES: the calling thread holds no connection's lock.
int invoke_event_4(const Event4& routine, int a, int b, int c, int d);
int invoke_event_5(const Event5& routine, int a, int b, int c, int d, int e);

// A connection lock held by the calling thread. Counted per thread, so that raising an event
// can check that the thread holds no connection's lock: events run without any lock, free to
// call every method on any connection.
class ConnectionGuard {
 public:
  explicit ConnectionGuard(ServerLock& lock) : lock_(lock) { enter(); }
  ~ConnectionGuard() {
    if (held_) leave();
  }
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;
  void enter();
  void leave();

 private:
  ServerLock& lock_;
  bool held_ = false;
};

template <class V>
IoContext* alloc_accept_context(Handle heap);
template <class V>
IoContext* alloc_send_context(Handle heap);
// Frees a send context and its buffer.
template <class V>
void free_send_context(Handle heap, IoContext* context);

// A connection is named by its slot and the slot's `generation` while it is connected: a
// routine that let go of the connection's lock (to raise an event) acts on it afterwards only
// if the slot still holds that same connection, never on the slot's next client.
template <class V>
int run_completion_worker(RunContext<V> run);
// Ends the connection (closes its socket once, raises on_close) and re-arms the slot.
template <class V>
void close_connection(const RunContext<V>& run, int slot, std::uint64_t generation);
// Re-arms the slot with a fresh accept; refused once the slot is re-armed or the run stops.
template <class V>
bool repost_accept(const RunContext<V>& run, int slot, bool retry = false);
template <class V>
bool post_receive(const RunContext<V>& run, int slot, std::uint64_t generation);
template <class V>
bool post_send(ConnectionTable<V>& table, int slot, IoContext* context);
template <class V>
int run_idle_monitor(RunContext<V> run);
template <class V>
int run_timeout_monitor(RunContext<V> run);

// Takes a free entry of the version's table for a new owner; gives its number or 0.
template <class V>
int allocate_instance(std::uint64_t owner_token);
// Stops the entry's run if it is taken by the start `owner_token` names (by any start when
// none is given): closes its sockets and port, waits for its threads unless the caller is one
// of them, and releases its heap and slots. `with_pauses` keeps the stop's waits.
template <class V>
bool stop_instance(int instance_number, std::optional<std::uint64_t> owner_token, bool with_pauses);

}  // namespace quill::iocp::detail
