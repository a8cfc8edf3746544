// The server object a user of the module holds: it starts a TCP server on completion ports in
// an entry of its version's instance table, then reaches that entry by number.
//
// Methods may be called from any thread, also from the event routines the workers and the
// monitor raise: events run without any of the module's locks held, so a routine may act on
// any connection, its own included. A method that names a connection waits only for that
// connection (sends through one object are not serialized); it takes the connection's 1-based
// slot and gives its default result (0, false, empty) for an object without a server of its
// own, for a slot outside 1 to the slot count, and for an object whose entry was stopped and
// taken by another object. Setters clamp silently. While the object's start is under way, from
// the moment the object names the entry it took until the start has prepared every slot of it
// and posted their accepts, the entry has no slots: a method that names a connection gives its
// default then, and a start that fails before it makes the slots (no heap, listen socket or
// port) leaves it so. From then on such a method acts on the new slots, also before the start
// has returned.
//
// start_server and stop_server take seconds. A stop called from outside the server's threads
// (a plain thread, or a handler of another server) returns only once the server's threads have
// ended, also when it finds the server stopped already; but when another object's start has
// taken the entry since, it gives false after its first wait without waiting for the old run's
// threads. Called from a handler of the same server, a stop waits for none of them. So a
// handler must not wait on a thread that stops its own server: that stop waits for the
// handler. Nor does a stop wait for a run one of whose threads is in an exit routine
// (free_server_module): that routine may be waiting for the stop. A start that fails after
// taking an entry gives 0 and keeps the entry, which no start takes until a stop of the object
// frees it (giving true): so stop an object whose start failed. A start whose monitor thread
// cannot be made still gives its number, and its server runs without a monitor: no connection
// is closed for being idle, no timeout event is raised, no waiting accept is recycled, and the
// waiting and connected counts stay 0.
//
// Starts and stops of one object and of its copies (which share its lock) take turns, whatever
// threads call them; the thread in its turn may call them again (a start's first-step stop
// does). So a start's first-step stop and its taking of an entry are one step for the others,
// and of starts of one object from several threads only the last one's server runs. An object
// names the server of its own last start that took an entry (a start that gives 0 before it
// takes one leaves the object naming its earlier server), and its stop stops only that one. A
// copy names what its original named when the copy was made, and keeps naming it when the
// original starts again, until the copy itself starts.
//
// A run ends when a stop of it clears its entry's flag, when the exit routine or a start-up
// stops it, or when its start fails. A stop clears the flag about one second after it gets the
// object's turn, which is when it is called if no other thread holds the turn. Until its run
// ends, a handler reaches its server, and its starts and stops wait for the object's turn while
// another thread holds it.
// On a thread of a run (a handler in its event), the methods of the object that started the
// run, and of its copies, give their defaults and reach nothing of a later run in two cases:
// - the run has ended: a stop of it cleared its flag (a restart of the object is one: its
//   first-step stop ends the run before the object names the new start), the exit routine or a
//   start-up stopped it, or its start failed;
// - the object called names a start other than the run's, though the run still goes: it is a
//   copy made before the run's start, or it and the run's starter are an original and a copy
//   started apart.
// start_server and stop_server give their defaults at once, or, when they are waiting for the
// turn, as soon as the run ends (detail::on_thread_of_stale_run tests both cases). A handler
// of a run still going may start its object again: its start's own first-step stop ends the
// run. From the moment the exit routine begins until the next start-up, and from a later
// start-up's first step until it has replaced the tables and opened the module again, every
// method on every thread gives its default and start_server starts nothing.
//
// The module lets go of its copies of a run's handlers (when a later start takes the run's
// entry, the exit routine frees it or a second start-up replaces it) only after it has left
// that start's call and turn, or that exit routine or start-up, so state a handler captured may
// call any method, or the exit routine, from its destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "iocp_server/server_records.h"

namespace quill::iocp {

namespace detail {
class ModuleCall;
}

template <class V>
class BasicIocpServer {
 public:
  BasicIocpServer() = default;
  ~BasicIocpServer() = default;  // destroy_server: the lock goes; a running server keeps running
  // copy_server: same entry, and a lock sharing the same section.
  BasicIocpServer(const BasicIocpServer& other)
      : instance_number(other.instance_number.load()),
        heap(other.heap.load()),
        lock(other.lock),
        instance_token(other.instance_token.load()) {}
  BasicIocpServer& operator=(const BasicIocpServer&) = delete;

  // Gives the value at `address`, then stores `value` there (two plain steps).
  std::int32_t swap_memory_cell(std::int32_t* address, std::int32_t value);
  // The object's own address; both arguments are ignored.
  std::uintptr_t get_self_address(int a, int b) const;
  // "1.1.2".
  std::string get_module_version() const requires V::kReceiveResizing;
  // The date-time of the connection's last activity.
  double get_last_activity(int slot);
  bool touch_connection(int slot);
  bool set_connection_timeout(int slot, int seconds);
  // The connection's timeout minus the whole seconds it has been idle.
  int get_remaining_seconds(int slot);
  // Posts a copy of `data` to the connection whose socket the events gave as `socket`.
  // `pending` receives the connection's unsent byte count before this send; a `timeout` above 1
  // replaces the connection's timeout once the send is posted. A connection whose unsent count
  // is over the back-log limit refuses the send at once (false, nothing queued); under it, a
  // send that follows one that went pending waits about 1 ms, holding no lock.
  bool send_to_connection(int slot, int socket, const std::string& data, int* pending = nullptr,
                          int timeout = 0);
  // Stops the server this object names and frees its entry (about five seconds): true, also for
  // the entry a failed start kept; false when the object names none, or its server was stopped
  // already, or its entry was taken by another object since.
  bool stop_server(std::optional<int> wait = std::nullopt);
  // Stops the server the object names, then starts one; gives its instance number, or 0.
  int start_server(Event4 on_accept, Event4 on_close, Event5 on_receive,
                   std::string bind_address = {}, int port = 0, int worker_count = 0,
                   int max_connections = 0, int user_param = 0, int default_timeout = 0,
                   int recycle_limit = 0, Event4 on_timeout = {}) requires(V::kNumber == 1);
  int start_server(Event4 on_accept, Event4 on_close, Event5 on_receive,
                   std::string bind_address = {}, int port = 0, int worker_count = 0,
                   int max_connections = 0, int user_param = 0, int default_timeout = 0,
                   int recycle_limit = 0, std::string reserved_text = {},
                   Event4 on_timeout = {}) requires(V::kNumber == 2);
  int get_pending_send_bytes(int slot, int ignored = 0);
  int read_pending_send_bytes(int slot, int ignored = 0) requires(V::kNumber == 2);
  bool disconnect_connection(int slot, int ignored = 0);
  // The first `length` bytes of the receive whose event is current, for the socket the event
  // gave. Read after that event has returned, it gives nothing or the bytes of a later
  // receive, never a mix of two; empty when `length` exceeds the receive.
  std::string read_received_data(int slot, int length, int socket);
  void get_peer_address(int slot, std::string* ip_text = nullptr, int* port = nullptr,
                        int* socket = nullptr);
  bool set_user_value(int slot, int value);
  int get_user_value(int slot);
  int get_waiting_count();
  int get_connected_count();
  bool set_receive_buffer_size(int slot, int ignored, int size) requires V::kReceiveResizing;
  int get_connection_state(int slot);
  bool set_recycle_limit(int count);
  bool set_default_timeout(int seconds);

  // Written by a start, read by every method on any thread.
  std::atomic<std::int32_t> instance_number{0};
  std::atomic<Handle> heap{0};
  ServerLock lock;  // shared with copies; sends do not take it
  // Which start took the entry; the entry records the same value while this object owns it.
  std::atomic<std::uint64_t> instance_token{0};

 private:
  struct StartSettings;
  int start_with(StartSettings settings);
  // The start proper, within its call and the object's turn; the handlers it takes off its
  // entry go to `replaced`, dropped by the caller.
  int start_in_turn(StartSettings& settings, StartSettings& replaced);
  // The entry while this object owns it, else null; null too when `call` was not admitted,
  // so that nothing of the tables is read once the exit routine has begun.
  ServerInstance<V>* owned_instance(const detail::ModuleCall& call) const;
};

using IocpServer = BasicIocpServer<FirstVersion>;
using IocpServer2 = BasicIocpServer<SecondVersion>;

}  // namespace quill::iocp
