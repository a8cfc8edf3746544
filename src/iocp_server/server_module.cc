// The module's globals per version: start-up builds the instance and holder tables; the exit
// routine stops what still runs and frees them.
#include "iocp_server/server_module.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "collector/text/numbers.h"
#include "iocp_server/server_gate.h"
#include "iocp_server/server_internal.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace quill::iocp {
namespace {

template <class V>
std::unique_ptr<ServerInstance<V>> new_instance_entry() {
  auto entry = std::make_unique<ServerInstance<V>>();
  auto table = std::make_shared<ConnectionTable<V>>();
  for (int i = 0; i < 10; ++i) table->slots.push_back(std::make_unique<ServerConnection<V>>());
  entry->connections = std::move(table);
  for (int i = 0; i < 10; ++i) entry->workers.push_back(std::make_unique<ServerThread>());
  return entry;
}

// Gives the entries of the table it replaces (none at the first start-up).
template <class V>
std::vector<std::unique_ptr<ServerInstance<V>>> set_up_version() {
  ModuleGlobals<V>& g = module_globals<V>();
  for (ServerLock* lock :
       {&g.instance_table_lock, &g.context_heap_lock, &g.holder_a_lock, &g.holder_b_lock}) {
    if (lock->section_handle == 0) lock->create_section();  // set up again after a release
  }
  const int version_word = collector::pack_low_high_words(2, 2);
  if (platform::start_sockets(static_cast<std::uint16_t>(version_word & 0xFFFF)) == 0) {
    g.winsock_ready = 1;
  }
  g.module_run_directory = platform::get_program_directory();
  g.module_label = V::kNumber == 1 ? "quill iocp server 1" : "quill iocp server 2";
  std::vector<std::unique_ptr<ServerInstance<V>>> replaced;
  std::scoped_lock entries(g.entries_mutex);
  replaced.swap(g.server_instances);
  g.server_holders_a.clear();
  g.server_holders_b.clear();
  for (int i = 0; i < V::kInstanceTableSize; ++i) {
    g.server_instances.push_back(new_instance_entry<V>());
    g.server_holders_a.push_back(std::make_unique<ServerHolderA<V>>());
    g.server_holders_b.push_back(std::make_unique<ServerHolderB<V>>());
  }
  return replaced;
}

// Stops every server still running in the version's table, without the stop's pauses, and
// waits for its threads; the runs stopped already are not waited for here. No call of a method
// runs meanwhile: the gate is closed and every admitted call has left.
template <class V>
void stop_running_servers() {
  ModuleGlobals<V>& g = module_globals<V>();
  for (int number = 1;; ++number) {
    ServerInstance<V>* entry;
    {
      std::scoped_lock entries(g.entries_mutex);
      if (number > static_cast<int>(g.server_instances.size())) return;
      entry = g.server_instances[number - 1].get();
    }
    bool running;
    {
      ServerLockGuard guard(entry->lock);
      running = (entry->flags & 1) != 0;
    }
    if (running) detail::stop_instance<V>(number, std::nullopt, false);
  }
}

// Moves the entries that a thread of a run still running can reach out of `entries` into the
// version's retired entries, kept to the end of the process; what is left in `entries` may be
// let go. Gives whether it kept any.
template <class V>
bool retire_reached_entries(std::vector<std::unique_ptr<ServerInstance<V>>>& entries) {
  const std::set<const void*> reached = detail::entries_reached_by_running_runs();
  ModuleGlobals<V>& g = module_globals<V>();
  std::scoped_lock lock(g.entries_mutex);
  const auto kept = std::partition(entries.begin(), entries.end(), [&](const auto& entry) {
    return !reached.contains(entry.get());
  });
  std::move(kept, entries.end(), std::back_inserter(g.retired_instances));
  const bool any = kept != entries.end();
  entries.erase(kept, entries.end());
  return any;
}

// Frees the version's tables, texts and locks once no thread but those of runs in an exit
// routine runs. What such a thread can still reach stays: its entry and the context heap's lock.
// Gives the other entries, for the caller to let go once its turn has ended (their handlers may
// call into the module as they go).
template <class V>
std::vector<std::unique_ptr<ServerInstance<V>>> free_version() {
  ModuleGlobals<V>& g = module_globals<V>();
  std::vector<std::unique_ptr<ServerInstance<V>>> freed;
  {
    std::scoped_lock entries(g.entries_mutex);
    freed.swap(g.server_instances);
  }
  const bool kept = retire_reached_entries(freed);
  g.module_run_directory.clear();
  g.instance_table_lock.delete_section();
  if (!kept) g.context_heap_lock.delete_section();
  g.module_label.clear();
  g.holder_a_lock.delete_section();
  g.server_holders_a.clear();
  g.holder_b_lock.delete_section();
  g.server_holders_b.clear();
  return freed;
}

}  // namespace

template <class V>
ModuleGlobals<V>& module_globals() {
  // Never destroyed: threads of a server may still run at the very end of the process.
  static auto* globals = new ModuleGlobals<V>;
  return *globals;
}

int init_server_module() {
  // Nothing is replaced while a call is under way. Every server still running stops, one that
  // a start under way started among them: no object could reach it once its entry is replaced.
  detail::close_module_gate();
  stop_running_servers<SecondVersion>();
  stop_running_servers<FirstVersion>();
  auto replaced_second = set_up_version<SecondVersion>();
  auto replaced_first = set_up_version<FirstVersion>();
  // A replaced entry that a thread of a stopped run can still reach is kept, as the exit
  // routine keeps it. The others go, with their copies of the handlers, only once the module
  // is open: captured state that runs the exit routine from its destructor then finds the
  // module set up whole.
  retire_reached_entries(replaced_second);
  retire_reached_entries(replaced_first);
  detail::open_module_gate();
  return 0;
}

void free_server_module() {
  // The freed entries, with their copies of the handlers, go only after the turn has ended.
  std::vector<std::unique_ptr<ServerInstance<FirstVersion>>> freed_first;
  std::vector<std::unique_ptr<ServerInstance<SecondVersion>>> freed_second;
  detail::ExitTurn turn;
  if (!turn.frees()) return;
  // Every server still running is stopped, and every thread of every run waited for, so that
  // none outlives the tables; the runs of threads in an exit routine are not waited for.
  stop_running_servers<FirstVersion>();
  stop_running_servers<SecondVersion>();
  detail::wait_for_all_runs();
  freed_first = free_version<FirstVersion>();
  freed_second = free_version<SecondVersion>();
}

namespace detail {

template <class V>
int allocate_instance(std::uint64_t owner_token) {
  ModuleGlobals<V>& g = module_globals<V>();
  ServerLockGuard table_guard(g.instance_table_lock);
  for (std::size_t i = 0; i < g.server_instances.size(); ++i) {
    ServerInstance<V>& entry = *g.server_instances[i];
    ServerLockGuard entry_guard(entry.lock);
    if ((entry.flags & 1) != 0 || entry.releasing) continue;
    // Reuse delay: more than 5 whole seconds since the entry was last taken.
    if (entry.ever_taken && whole_seconds_since(entry.taken_at) <= 5) continue;
    entry.flags = 1;
    entry.state_changed_at = platform::read_current_time();
    entry.taken_at = steady_now_ns();
    entry.ever_taken = true;
    entry.owner_token.store(owner_token);
    ++g.running_instance_count;
    return static_cast<int>(i) + 1;
  }
  return 0;
}

template int allocate_instance<FirstVersion>(std::uint64_t);
template int allocate_instance<SecondVersion>(std::uint64_t);

}  // namespace detail

template ModuleGlobals<FirstVersion>& module_globals<FirstVersion>();
template ModuleGlobals<SecondVersion>& module_globals<SecondVersion>();

}  // namespace quill::iocp
