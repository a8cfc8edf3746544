// The server module's globals, one set per version, their start-up and their release at exit.
//
// init_server_module runs on the main thread during start-up; free_server_module is the exit
// routine's share, normally on the main thread at program end, though any thread may call it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "iocp_server/iocp_server.h"

namespace quill::iocp {

template <bool kPresent>
struct HolderLock {};
template <>
struct HolderLock<true> {
  ServerLock lock;
};

template <class V>
struct HolderItemA {
  [[no_unique_address]] HolderLock<V::kHolderItemLocks> lock;
  std::string text_a;
  std::vector<std::string> texts{std::string()};
  std::string text_b;
  std::int32_t tail[V::kHolderItemLocks ? 2 : 1] = {};
};

template <class V>
struct ServerHolderA {
  BasicIocpServer<V> server;
  std::int32_t values[9] = {};
  std::vector<HolderItemA<V>> items = std::vector<HolderItemA<V>>(1);
};

// 22 words; texts at words 4, 7 to 11, 13 to 15 and 21, integers elsewhere (the second
// version inserts a lock as its second word).
template <class V>
struct HolderItemB {
  std::int32_t word1 = 0;
  [[no_unique_address]] HolderLock<V::kHolderItemLocks> lock;
  std::int32_t words2_3[2] = {};
  std::string word4;
  std::int32_t words5_6[2] = {};
  std::string words7_11[5];
  std::int32_t word12 = 0;
  std::string words13_15[3];
  std::int32_t words16_20[5] = {};
  std::string word21;
  std::int32_t word22 = 0;
};

template <class V>
struct ServerHolderB {
  std::int32_t head[3] = {};
  BasicIocpServer<V> server;
  std::vector<HolderItemB<V>> items = std::vector<HolderItemB<V>>(1);
  std::int32_t values[9] = {};
  std::string text;
  std::int32_t last = 0;
};

template <class V>
struct ModuleGlobals {
  std::int32_t winsock_ready = 0;
  std::string module_run_directory;
  ServerLock instance_table_lock;
  ServerLock context_heap_lock;
  std::string module_label;
  std::vector<std::unique_ptr<ServerInstance<V>>> server_instances;
  ServerLock holder_a_lock;
  std::vector<std::unique_ptr<ServerHolderA<V>>> server_holders_a;
  ServerLock holder_b_lock;
  std::vector<std::unique_ptr<ServerHolderB<V>>> server_holders_b;
  std::int32_t running_instance_count = 0;  // under instance_table_lock
  // Guards `server_instances` and `retired_instances` while start-up or the exit routine
  // replaces or frees them, for readers outside the gate (a method's call never meets that:
  // both wait for the calls under way first).
  std::mutex entries_mutex;
  // Entries the exit routine or a second start-up could not let go because a thread of a run
  // that reaches them still ran (a thread in an exit routine, or a handler of a stopped run
  // still in its event); kept to the end of the process.
  std::vector<std::unique_ptr<ServerInstance<V>>> retired_instances;
};

// The version's globals; the four locks exist from the first call on.
template <class V>
ModuleGlobals<V>& module_globals();

// Starts the socket layer and builds the tables of the second version, then of the first;
// from then on the methods of server objects reach them. Gives 0. Runs on the main thread while
// no exit routine runs. Called again without an exit routine between, it replaces the tables:
// - it first closes the module as the exit routine does: from that first step until it opens
//   the module again, once the new tables are whole, start_server starts nothing and every
//   other method, on any thread (events included), gives its default and touches nothing. It
//   waits for the calls already under way, as long as they take: a stop about a second when it
//   finds its server stopped, about five when it stops it, and in both cases until the threads
//   of that server's run have ended (a handler still in its event among them). A start under
//   way checks the module after its first-step stop and a 100 ms pause: if the module closed
//   before that check, the start gives 0 and takes no entry, and start-up waits for that stop
//   (which gives false at once when it begins after the module closed) and the pause; a start
//   past that check goes on, and start-up waits for the whole start;
// - it then stops every server still running, whoever started it (one that a start under way
//   started, or one its user left running; an entry that a failed start kept is freed too),
//   without the stop's pauses, and waits until the threads of each of those runs have ended,
//   handlers still in their events among them. So a handler must not wait for a start-up, or
//   for anything that waits for one, while its server may be running or stopping: start-up
//   waits for that stop, and the stop for the handler. A run stopped before start-up is not
//   waited for (a server stopped from one of its own handlers, whose handler may still be in
//   its event);
// - a replaced entry that a thread of some run may still reach is kept to the end of the
//   process, as the exit routine keeps it; that run has ended, so the thread's calls of the
//   methods of the object that started it, and of that object's copies, give their defaults;
// - the other replaced entries go, with their copies of the handlers, after the module has
//   been opened and before start-up returns. So an exit routine that captured state runs from
//   its destructor runs whole after the start-up and leaves the module closed and freed, and a
//   destructor that starts and stops a server makes start-up take the seconds those take.
int init_server_module();
// The exit routine's share. From the moment it begins until the next start-up, start_server
// gives 0 and starts nothing, and every other method, on any thread (events included), gives
// its default and touches nothing. It waits for the calls already under way, stops every
// server still running, waits until no thread of any run of any server runs, then frees both
// versions' tables, texts and locks. It does not wait for a run one of whose threads is in an
// exit routine: called from an event, it does not wait for that event's run, nor for a run
// whose thread is in another exit routine (one called while it runs, which waits for it); it
// keeps what such a run's threads can still reach. The handlers of the entries it frees go
// after it has left its turn: their captured state may call the exit routine again as it goes
// (that call frees nothing). Runs once after each start-up; a call while another runs returns
// once that one has finished, and frees nothing.
void free_server_module();

}  // namespace quill::iocp
