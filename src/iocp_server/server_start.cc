// Starting and stopping a server: the entry, heap, listen socket, port, pre-posted accepts,
// workers and monitor, and their release.
#include <arpa/inet.h>

#include <atomic>
#include <utility>

#include "iocp_server/server_gate.h"
#include "iocp_server/server_internal.h"
#include "platform/clock.h"
#include "platform/host_address.h"
#include "platform/iocp/heaps.h"
#include "platform/iocp/threads.h"
#include "platform/message_box.h"

namespace quill::iocp {

template <class V>
struct BasicIocpServer<V>::StartSettings {
  Event4 on_accept;
  Event4 on_close;
  Event5 on_receive;
  std::string bind_address;
  int port = 0;
  int worker_count = 0;
  int max_connections = 0;
  int user_param = 0;
  int default_timeout = 0;
  int recycle_limit = 0;
  Event4 on_timeout;
};

namespace detail {
namespace {

std::uint64_t next_owner_token() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

void pump_pending_messages() { platform::pump_pending_messages(); }

// The listening socket bound to `address`:`port` (low 16 bits), or 0.
Handle create_listen_socket(const std::string& address, int port) {
  Handle socket = platform::create_socket();
  if (socket == 0) return 0;
  const auto port_net = htons(static_cast<std::uint16_t>(port & 0xFFFF));
  if (!platform::bind_socket(socket, platform::parse_ipv4(address), port_net) ||
      !platform::listen_on_socket(socket, SOMAXCONN)) {
    platform::close_socket(socket);
    return 0;
  }
  platform::set_linger_option(socket, 1, 5);
  return socket;
}

// Prepares a slot of a table not yet published (no other thread reaches it) and posts its first
// accept.
template <class V>
bool post_accept(ServerInstance<V>& instance, ConnectionTable<V>& table, Handle listen_socket,
                 int slot, Handle heap) {
  for (;;) {
    Handle socket = platform::create_socket();
    if (socket == 0) return false;
    IoContext* context = alloc_accept_context<V>(heap);
    if (context == nullptr) {
      platform::close_socket(socket);
      return false;
    }
    ServerConnection<V>& connection = *table.at(slot);
    connection.io_context = context;
    connection.socket = V::kSocketWhileWaiting ? socket : 0;
    connection.send_socket = 0;
    connection.state = 0;
    connection.last_activity = steady_now_ns();
    connection.timeout = instance.default_timeout;
    connection.pending_send_bytes = 0;
    if constexpr (V::kReceiveResizing) {
      connection.sizes.receive_size = kInitialReceiveSize;
      connection.sizes.wanted_receive_size = kInitialReceiveSize;
    }
    ++connection.generation;
    context->socket = socket;
    context->operation = kOperationAccept;
    context->slot = slot;
    context->overlapped.stamp = next_posting_stamp();
    if (platform::accept_into(listen_socket, socket, context->address_buffer, kAddressBufferBytes,
                              &context->overlapped) ||
        platform::last_error() == platform::kErrorIoPending) {
      return true;
    }
    if (platform::last_error() != platform::kErrorModNotFound) return false;
    platform::close_socket(socket);
  }
}

// Closes every socket a run's table refers to: connected ones, waiting accept sockets and the
// leftovers of failed postings. The state is cleared first, so no on_close follows. The table
// is marked stopped first, so no slot is re-armed behind the sweep.
// REQUIRES: the instance's lock not held (the sweep takes the connections' locks).
template <class V>
void close_table_sockets(ConnectionTable<V>& table) {
  table.stopped.store(true);
  for (auto& connection : table.slots) {
    ConnectionGuard guard(connection->lock);
    connection->state = 0;
    if (connection->socket != 0) platform::close_socket(connection->socket);
    if (connection->io_context != nullptr && connection->io_context->socket != 0) {
      platform::close_socket(connection->io_context->socket);
    }
  }
}

template <class V>
void pause(bool with_pauses, int times, int ms) {
  if (!with_pauses) return;
  for (int i = 0; i < times; ++i) {
    wait_ms(ms);
    pump_pending_messages();
  }
}

}  // namespace

template <class V>
IoContext* alloc_accept_context(Handle heap) {
  ServerLockGuard guard(module_globals<V>().context_heap_lock);
  auto* context = static_cast<IoContext*>(platform::heap_alloc(heap, sizeof(IoContext), true));
  if (context == nullptr) return nullptr;
  context->address_buffer =
      static_cast<char*>(platform::heap_alloc(heap, kAddressBufferBytes, true));
  context->receive_buffer =
      static_cast<char*>(platform::heap_alloc(heap, kReceiveBufferBytes, false));
  context->slot = 0;
  context->receive_length = kReceiveBufferBytes;
  context->socket = 0;
  context->operation = kOperationAccept;
  return context;
}

template <class V>
bool stop_instance(int instance_number, std::optional<std::uint64_t> owner_token,
                   bool with_pauses) {
  ModuleGlobals<V>& g = module_globals<V>();
  ServerInstance<V>* entry = nullptr;
  {
    std::scoped_lock entries(g.entries_mutex);
    if (instance_number < 1 || instance_number > static_cast<int>(g.server_instances.size())) {
      return false;
    }
    entry = g.server_instances[instance_number - 1].get();
  }
  ServerInstance<V>& instance = *entry;
  if (with_pauses) wait_ms(1000);
  std::shared_ptr<ConnectionTable<V>> table;
  std::shared_ptr<RunThreads> run;
  std::vector<Handle> threads;
  bool stopping = false;
  {
    ServerLockGuard guard(instance.lock);
    // A stale owner stops nothing: its entry was stopped (through a copy of its object, or
    // on another thread) and taken by another object since, possibly during the first wait.
    if (owner_token && instance.owner_token.load() != *owner_token) return false;
    run = instance.run_threads;
    if ((instance.flags & 1) != 0) {
      stopping = true;
      instance.flags = 0;  // the monitor ends at its next test
      instance.releasing = true;
      if (run) run->mark_ended();
      if (instance.listen_socket != 0) platform::close_socket(instance.listen_socket);
      if (instance.completion_port != 0) platform::close_port(instance.completion_port);
      instance.listen_socket = 0;
      instance.completion_port = 0;
      table = instance.load_connections();
      for (auto& worker : instance.workers) threads.push_back(worker->thread_handle);
      threads.push_back(instance.monitor.thread_handle);
    }
  }
  if (!stopping) {
    // Stopped already: wait until the run's threads have ended (a thread of the run does not).
    if (run) run->wait_until_released();
    return false;
  }
  close_table_sockets(*table);
  pause<V>(with_pauses, 10, 100);
  // The workers end on the closed port, the monitor on the cleared flag. A thread of the run
  // waits for none of them: they hold the run's table, which keeps what they use alive.
  if (!run || run->wait_until_released()) {
    for (Handle thread : threads) platform::join_thread(thread);
  }
  {
    ServerLockGuard guard(instance.lock);
    for (auto& worker : instance.workers) {
      worker->close_thread_handle();
      pump_pending_messages();
    }
    instance.monitor.close_thread_handle();
  }
  pause<V>(with_pauses, 1, 100);
  pause<V>(with_pauses, 10, 100);
  {
    ServerLockGuard guard(instance.lock);
    if (instance.heap != 0) platform::heap_destroy(instance.heap);
    instance.heap = 0;
    instance.store_connections(std::make_shared<ConnectionTable<V>>());
    instance.releasing = false;
  }
  if (with_pauses) {
    wait_ms(1000);
    pause<V>(true, 10, 100);
  }
  return true;
}

template IoContext* alloc_accept_context<FirstVersion>(Handle);
template IoContext* alloc_accept_context<SecondVersion>(Handle);
template bool stop_instance<FirstVersion>(int, std::optional<std::uint64_t>, bool);
template bool stop_instance<SecondVersion>(int, std::optional<std::uint64_t>, bool);

}  // namespace detail

template <class V>
ServerInstance<V>* BasicIocpServer<V>::owned_instance(const detail::ModuleCall& call) const {
  if (!call) return nullptr;
  ModuleGlobals<V>& g = module_globals<V>();
  const int number = instance_number.load();
  const std::uint64_t token = instance_token.load();
  if (number < 1 || number > static_cast<int>(g.server_instances.size())) return nullptr;
  // A handler of an ended run may still run after its server was stopped, or its object
  // started again: it reaches nothing of the object's entry. (A number and token read across a
  // start never match an entry.)
  if (detail::on_thread_of_stale_run(lock.section_handle, token)) return nullptr;
  ServerInstance<V>* instance = g.server_instances[number - 1].get();
  return instance->owner_token.load() == token ? instance : nullptr;
}

template <class V>
bool BasicIocpServer<V>::stop_server(std::optional<int> wait) {
  detail::ModuleCall call;
  if (!call) return false;
  if (detail::on_thread_of_stale_run(lock.section_handle, instance_token.load())) return false;
  // Starts and stops of the object take turns; a thread of its run gives up waiting once that
  // run has ended.
  detail::ObjectTurn turn(lock.section_handle);
  if (!turn.held()) return false;
  const int number = instance_number.load();
  const std::uint64_t token = instance_token.load();
  if (number <= 0) return false;
  if (wait && *wait < 1000) wait = 1000;  // raised, then not used: the first wait is 1000 ms
  // Whether this object still owns its entry is decided under the entry's lock, after the
  // stop's first wait.
  return detail::stop_instance<V>(number, token, true);
}

template <class V>
int BasicIocpServer<V>::start_server(Event4 on_accept, Event4 on_close, Event5 on_receive,
                                     std::string bind_address, int port, int worker_count,
                                     int max_connections, int user_param, int default_timeout,
                                     int recycle_limit,
                                     Event4 on_timeout) requires(V::kNumber == 1) {
  return start_with({std::move(on_accept), std::move(on_close), std::move(on_receive),
                     std::move(bind_address), port, worker_count, max_connections, user_param,
                     default_timeout, recycle_limit, std::move(on_timeout)});
}

template <class V>
int BasicIocpServer<V>::start_server(Event4 on_accept, Event4 on_close, Event5 on_receive,
                                     std::string bind_address, int port, int worker_count,
                                     int max_connections, int user_param, int default_timeout,
                                     int recycle_limit, std::string,
                                     Event4 on_timeout) requires(V::kNumber == 2) {
  return start_with({std::move(on_accept), std::move(on_close), std::move(on_receive),
                     std::move(bind_address), port, worker_count, max_connections, user_param,
                     default_timeout, recycle_limit, std::move(on_timeout)});
}

template <class V>
int BasicIocpServer<V>::start_with(StartSettings s) {
  // The handlers this start takes off its entry go only once it has left its call and its turn,
  // so that state they captured may call any method, or the exit routine, from its destructor.
  StartSettings replaced;
  return start_in_turn(s, replaced);
}

template <class V>
int BasicIocpServer<V>::start_in_turn(StartSettings& s, StartSettings& replaced) {
  using namespace detail;
  ModuleCall call;
  if (!call) return 0;
  // A handler of a run that has ended leaves the object's current server to its owner. A
  // handler of a run still going may start its object again: its own first-step stop ends the
  // run.
  if (on_thread_of_stale_run(lock.section_handle, instance_token.load())) return 0;
  ObjectTurn turn(lock.section_handle);
  if (!turn.held()) return 0;
  stop_server();
  wait_ms(100);
  if (s.bind_address.empty()) s.bind_address = "0.0.0.0";
  s.bind_address = platform::resolve_host_address(s.bind_address);
  if (s.bind_address.empty()) s.bind_address = "0.0.0.0";
  if (s.port < 1) s.port = 80;
  if (s.worker_count < 1) s.worker_count = 3;
  if (s.max_connections < 1) s.max_connections = 100;
  if (V::kNumber == 2 && s.max_connections < 100) s.max_connections = 500;
  if (s.user_param < 0) s.user_param = 0;
  if (s.default_timeout == 0) s.default_timeout = 60;
  if (s.recycle_limit <= 1) s.recycle_limit = 1;

  // The exit routine or a start-up may have begun during the stop: it waits for this call, and
  // nothing starts from here on.
  if (module_closing()) return 0;
  const std::uint64_t token = next_owner_token();
  const int number = allocate_instance<V>(token);
  if (number == 0) return 0;
  ServerInstance<V>& instance = *module_globals<V>().server_instances[number - 1];
  // Until this start has prepared its slots the entry holds none, so that a slot method of the
  // object gives its default meanwhile, and never acts on records the start then overwrites.
  instance.store_connections(std::make_shared<ConnectionTable<V>>());
  instance_number = number;
  instance_token = token;
  auto threads = std::make_shared<RunThreads>();
  threads->token = token;
  threads->starter = lock.section_handle;
  threads->entry = &instance;
  register_run(threads);

  RunContext<V> run;
  std::shared_ptr<ConnectionTable<V>> table;
  std::vector<Handle> started_workers;
  Handle run_heap = 0;
  bool started;
  {
    ServerLockGuard guard(instance.lock);
    instance.run_threads = threads;
    Handle listen = 0;
    Handle port = 0;
    started = [&] {
      run_heap = platform::heap_create();
      heap = run_heap;
      if (run_heap == 0) return false;
      listen = create_listen_socket(s.bind_address, s.port);
      if (listen == 0) return false;
      port = platform::create_completion_port();
      if (port == 0 || platform::associate_with_port(listen, port, 0) == 0) return false;
      instance.listen_socket = listen;
      instance.completion_port = port;
      instance.worker_count = s.worker_count;
      instance.max_connections = s.max_connections;
      instance.bind_address = s.bind_address;
      instance.port = s.port;
      instance.user_param = s.user_param;
      replaced.on_accept = std::exchange(instance.on_accept, s.on_accept);
      replaced.on_close = std::exchange(instance.on_close, s.on_close);
      replaced.on_receive = std::exchange(instance.on_receive, s.on_receive);
      replaced.on_timeout = std::exchange(instance.on_timeout, s.on_timeout);
      instance.default_timeout = s.default_timeout;
      instance.recycle_limit = s.recycle_limit;
      instance.heap = run_heap;
      instance.waiting_count = 0;
      instance.connected_count = 0;

      table = std::make_shared<ConnectionTable<V>>();
      table->heap = run_heap;
      table->heap_keep = platform::keep_heap_alive(run_heap);
      for (int i = 0; i < s.max_connections; ++i) {
        table->slots.push_back(std::make_unique<ServerConnection<V>>());
      }
      // Every slot is prepared and its accept posted before the table is published; no worker
      // exists yet to complete an accept.
      bool posted = true;
      for (int slot = 1; posted && slot <= s.max_connections; ++slot) {
        posted = post_accept(instance, *table, listen, slot, run_heap);
        pump_pending_messages();
      }
      instance.store_connections(table);
      if (!posted) return false;

      run.instance = &instance;
      run.instance_number = number;
      run.table = table;
      run.listen_socket = listen;
      run.completion_port = port;
      run.heap = run_heap;
      run.on_accept = s.on_accept;
      run.on_close = s.on_close;
      run.on_receive = s.on_receive;
      run.on_timeout = s.on_timeout;
      run.user_param = s.user_param;
      run.max_connections = s.max_connections;
      run.recycle_limit = s.recycle_limit;

      instance.workers.clear();
      for (int i = 0; i < s.worker_count; ++i) {
        instance.workers.push_back(std::make_unique<ServerThread>());
        threads->thread_starting();
        Handle thread = instance.workers.back()->spawn_thread(
            [run, threads](int) {
              RunThreadScope scope(threads);
              return run_completion_worker<V>(run);
            },
            number);
        pump_pending_messages();
        if (thread == 0) {
          threads->thread_ended();
          return false;
        }
        started_workers.push_back(thread);
      }
      return true;
    }();
    if (!started) {
      // The workers already started end on the closed port.
      if (listen != 0) platform::close_socket(listen);
      if (port != 0) platform::close_port(port);
      instance.listen_socket = 0;
      instance.completion_port = 0;
    }
  }
  if (!started) {
    // A failed start releases what it made; the entry stays taken until a stop frees it. The
    // workers are waited for, and the slots swept, without the instance's lock, which a worker
    // may need while it ends a connection. Their run has ended: a handler of it waiting for the
    // object's turn, which this start holds, gives up.
    threads->mark_ended();
    for (Handle thread : started_workers) platform::join_thread(thread);
    if (table) close_table_sockets(*table);
    ServerLockGuard guard(instance.lock);
    for (auto& worker : instance.workers) worker->close_thread_handle();
    if (run_heap != 0) platform::heap_destroy(run_heap);
    heap = 0;
    instance.heap = 0;
    return 0;
  }
  // Spawned under the instance's lock, so that a stop reads its handle whole; the monitor's
  // first step waits for the lock.
  ServerLockGuard guard(instance.lock);
  threads->thread_starting();
  const bool with_timeout_event = static_cast<bool>(s.on_timeout);
  const Handle monitor = instance.monitor.spawn_thread(
      [run, threads, with_timeout_event](int) {
        RunThreadScope scope(threads);
        return with_timeout_event ? run_timeout_monitor<V>(run) : run_idle_monitor<V>(run);
      },
      number);
  if (monitor == 0) threads->thread_ended();
  return number;
}

template class BasicIocpServer<FirstVersion>;
template class BasicIocpServer<SecondVersion>;

}  // namespace quill::iocp
