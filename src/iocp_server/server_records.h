// The server module's records: the I/O context of an overlapped operation, the peer-address
// scratch record, the connection slots and the instance entries of a version's table.
//
// Locks (all ServerLock, reentrant): an instance's `lock` guards its fields; a connection's
// `lock` guards the connection's fields and its slot context's operation fields; the
// version's `context_heap_lock` guards allocation from the instance heaps. A thread holds at
// most one connection's lock, and the instance's lock never together with a connection's;
// context_heap_lock may be taken inside either. No event routine runs under any of them, and
// no thread sleeps or waits for I/O while it holds one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "iocp_server/server_lock.h"
#include "iocp_server/server_version.h"
#include "platform/iocp/sockets.h"

namespace quill::iocp {

// Event routines: on_accept, on_close, on_timeout (slot, socket, user_value, user_param) and
// on_receive (slot, byte count, socket, user_value, user_param). Results are not read.
using Event4 = std::function<int(int, int, int, int)>;
using Event5 = std::function<int(int, int, int, int, int)>;

enum IoOperation : std::int32_t { kOperationAccept = 1, kOperationReceive = 2, kOperationSend = 3 };

inline constexpr std::uint32_t kReceiveBufferBytes = 40960;
inline constexpr std::uint32_t kAddressBufferBytes = 32;
inline constexpr std::int32_t kInitialReceiveSize = 4096;

// The context of one overlapped operation: a slot context (the slot's accepts and receives) or
// a send context (one send). It lives in the instance heap; the layer is given its address as
// the operation's Overlapped. Field order is kept; addresses are pointer-sized.
struct IoContext {
  platform::Overlapped overlapped;  // its stamp names the context's latest posting
  std::int32_t slot;
  char* address_buffer;
  std::uint32_t receive_length;
  char* receive_buffer;
  Handle socket;
  std::uint32_t send_length;
  char* send_buffer;
  std::int32_t operation;
};

// Filled by read_peer_address and dropped after use.
struct PeerInfo {
  Handle socket = 0;
  std::uint32_t peer_address = 0;  // network byte order
  std::string endpoint_text;
  std::string ip_text;
  std::int32_t peer_port = 0;  // host byte order, 0 to 65535
};

template <bool kPresent>
struct ReceiveSizeFields {};
template <>
struct ReceiveSizeFields<true> {
  std::int32_t receive_size = 0;
  std::int32_t wanted_receive_size = 0;
};

// One slot of an instance. Guarded by `lock`, except while a start prepares the table it has not
// published yet.
template <class V>
struct ServerConnection {
  std::int32_t state = 0;  // 1 while a client is connected
  std::int32_t accept_reposted = 0;
  std::int32_t closing = 0;
  ServerLock lock;
  IoContext* io_context = nullptr;
  Handle socket = 0;
  Handle send_socket = 0;
  std::int32_t user_value = 0;
  // Steady-clock nanoseconds of the last activity: idle decisions never follow a change of
  // the wall clock. The accessor turns it into a date-time.
  std::int64_t last_activity = 0;
  std::int64_t pending_send_bytes = 0;
  [[no_unique_address]] ReceiveSizeFields<V::kReceiveResizing> sizes;
  std::int32_t send_pending = 0;
  std::int32_t timeout = 0;
  // Raised each time the slot is armed for a new client; a send context carries the value it
  // was made under, so that a send of an ended connection only releases its context.
  std::uint64_t generation = 0;
  // Bytes of the last completed receive: read_received_data reads no further. 0 from the
  // posting of the next receive on, which writes into the same buffer.
  std::uint32_t received_bytes = 0;
  // The socket value of the slot's last client: the slot's next accept never gets it, also
  // after the monitor recycled the accept in between.
  Handle last_client_socket = 0;
  // Set while a close's on_close runs: the slot is re-armed only after it, so the slot's
  // next client is announced after its previous one's close (the monitor's recycling waits).
  bool announcing_close = false;
  // Set while the connection's on_accept runs: the monitor leaves the connection alone until it
  // has returned, so its on_close never comes first. The workers need no such test: the first
  // receive is posted only after on_accept, and a disconnect meanwhile is acted on after it.
  bool announcing_accept = false;
};

// The slots of one run of an instance, and a reference that keeps the run's heap alive while
// any thread still holds the table (workers and monitor hold it for their whole life).
template <class V>
struct ConnectionTable {
  std::vector<std::unique_ptr<ServerConnection<V>>> slots;
  Handle heap = 0;  // the run's heap; fixed for the table's life
  std::shared_ptr<const void> heap_keep;
  // Set by the stop before it sweeps the slots' sockets; read under a connection's lock, so a
  // slot re-armed after the sweep passed it cannot leave a socket behind.
  std::atomic<bool> stopped{false};

  ServerConnection<V>* at(int slot) const {
    return slot >= 1 && slot <= static_cast<int>(slots.size()) ? slots[slot - 1].get() : nullptr;
  }
};

// The threads of one run of an instance (its workers and monitor). A stop called from another
// thread, and the exit routine, wait here until they have ended; each thread of the run marks
// itself, so that a stop or the exit routine called from one of them waits for neither. A thread
// of the run that enters an exit routine stays there until that routine has finished, which may
// itself be waiting for the calls in flight: from then on the waits here end at once, so
// nothing waits for such a run. Safe for concurrent use.
struct RunThreads {
  std::uint64_t token = 0;      // the start that made the run
  Handle starter = 0;           // the lock section of the object (and its copies) that started it
  const void* entry = nullptr;  // the instance entry its threads reach

  void thread_starting();
  void thread_ended();
  bool threads_running();
  // The run has ended: a stop cleared its entry's flag, or its start failed. Wakes the threads
  // waiting for an object's turn, so that one of this run gives up (detail::ObjectTurn).
  void mark_ended();
  bool ended() const { return ended_.load(); }
  // Threads now waiting in wait_until_released (for tests).
  int waiters();
  // Waits until no thread of the run runs. Gives true when they ended; false at once on a
  // thread of the run itself, and as soon as a thread of the run is in an exit routine.
  bool wait_until_released();
  // A thread of the run enters or leaves an exit routine.
  void exit_entered();
  void exit_left();

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int threads_ = 0;
  int in_exit_ = 0;
  int waiters_ = 0;
  std::atomic<bool> ended_{false};
};

// One entry of a version's instance table.
template <class V>
struct ServerInstance {
  std::int32_t flags = 0;  // bit 0 while taken
  double state_changed_at = 0;
  Handle heap = 0;
  ServerLock lock;
  std::string bind_address;
  std::int32_t port = 0;
  Event4 on_accept;
  Event4 on_close;
  Event5 on_receive;
  Event4 on_timeout;
  // Replaced as a whole; read and swapped under `table_mutex`, so that a reader holds a table
  // that stays valid whatever a stop does meanwhile.
  std::shared_ptr<ConnectionTable<V>> connections;
  std::int32_t user_param = 0;
  Handle listen_socket = 0;
  Handle completion_port = 0;
  std::int32_t max_connections = 0;
  std::int32_t worker_count = 0;
  std::vector<std::unique_ptr<ServerThread>> workers;
  ServerThread monitor;
  std::int32_t default_timeout = 0;
  std::int32_t recycle_limit = 0;
  std::int32_t waiting_count = 0;
  std::int32_t connected_count = 0;

  // Which start took the entry: objects holding another value are stale (0: none).
  std::atomic<std::uint64_t> owner_token{0};
  // Steady-clock nanoseconds of the last taking (reuse delay); `ever_taken` false before.
  std::int64_t taken_at = 0;
  bool ever_taken = false;
  // Set while a stop releases the entry, so that no start takes it meanwhile.
  bool releasing = false;
  // The threads of the entry's latest run (null before its first start).
  std::shared_ptr<RunThreads> run_threads;
  std::mutex table_mutex;

  std::shared_ptr<ConnectionTable<V>> load_connections() {
    std::scoped_lock guard(table_mutex);
    return connections;
  }
  void store_connections(std::shared_ptr<ConnectionTable<V>> table) {
    std::scoped_lock guard(table_mutex);
    connections.swap(table);
  }
};

}  // namespace quill::iocp
