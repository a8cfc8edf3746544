#include "iocp_server/server_gate.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "iocp_server/server_internal.h"

namespace quill::iocp::detail {
namespace {

// The gate's state is one word: the count of admitted calls, and a bit for closed. A call is
// counted only while the bit is clear, in one step, so that calls refused in a tight loop
// never hold the count above 0 for an exit routine waiting for it.
constexpr std::uint64_t kClosed = std::uint64_t{1} << 63;

struct Gate {
  std::atomic<std::uint64_t> state{kClosed};  // nothing to reach before start-up

  std::mutex mu;  // guards the fields below; waits on `changed`
  std::condition_variable changed;
  bool exit_running = false;
  bool freed = false;
  std::vector<std::weak_ptr<RunThreads>> runs;
};

// The objects whose turn is held: the holding thread and how often it took the turn.
struct Turns {
  std::mutex mu;
  std::condition_variable changed;
  struct Holder {
    std::thread::id thread;
    int depth = 0;
  };
  std::map<Handle, Holder> held;
};

Turns& turns() {
  static auto* t = new Turns;  // never destroyed, like the gate
  return *t;
}

Gate& gate() {
  static auto* g = new Gate;  // never destroyed: threads of a run may outlive everything else
  return *g;
}

std::vector<std::shared_ptr<RunThreads>> live_runs() {
  Gate& g = gate();
  std::scoped_lock lock(g.mu);
  std::vector<std::shared_ptr<RunThreads>> live;
  for (const auto& weak : g.runs) {
    if (auto run = weak.lock()) live.push_back(std::move(run));
  }
  return live;
}

// Takes the call off the count; the last call out wakes an exit routine waiting for it.
void leave_gate() {
  Gate& g = gate();
  if (g.state.fetch_sub(1) == (kClosed | 1)) {
    std::scoped_lock lock(g.mu);  // the exit routine tests the count under this lock
    g.changed.notify_all();
  }
}

// Closes the gate, so that no call is admitted any more, and waits until every admitted call
// has left. `lock` holds the gate's mutex.
void close_and_drain(Gate& g, std::unique_lock<std::mutex>& lock) {
  g.state.fetch_or(kClosed);
  g.changed.wait(lock, [&] { return g.state.load() == kClosed; });
}

}  // namespace

ModuleCall::ModuleCall() : admitted_(false) {
  Gate& g = gate();
  std::uint64_t state = g.state.load();
  while ((state & kClosed) == 0) {
    if (g.state.compare_exchange_weak(state, state + 1)) {
      admitted_ = true;
      return;
    }
  }
}

ModuleCall::~ModuleCall() {
  if (admitted_) leave_gate();
}

bool module_closing() { return (gate().state.load() & kClosed) != 0; }

int calls_in_flight() { return static_cast<int>(gate().state.load() & ~kClosed); }

void close_module_gate() {
  Gate& g = gate();
  std::unique_lock lock(g.mu);
  close_and_drain(g, lock);
}

void open_module_gate() {
  Gate& g = gate();
  std::scoped_lock lock(g.mu);
  g.freed = false;
  g.state.fetch_and(~kClosed);
}

ExitTurn::ExitTurn() : own_run_(current_run()) {
  if (own_run_ != nullptr) own_run_->exit_entered();
  Gate& g = gate();
  std::unique_lock lock(g.mu);
  if (g.exit_running) {
    g.changed.wait(lock, [&] { return !g.exit_running; });
    return;
  }
  if (g.freed) return;
  g.exit_running = true;
  close_and_drain(g, lock);
  frees_ = true;
}

ExitTurn::~ExitTurn() {
  if (frees_) {
    Gate& g = gate();
    std::scoped_lock lock(g.mu);
    g.freed = true;
    g.exit_running = false;
    g.changed.notify_all();
  }
  if (own_run_ != nullptr) own_run_->exit_left();
}

ObjectTurn::ObjectTurn(Handle object) : object_(object) {
  Turns& t = turns();
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(t.mu);
  t.changed.wait(lock, [&] {
    auto it = t.held.find(object);
    return it == t.held.end() || it->second.thread == me || on_thread_of_stale_run(object);
  });
  if (on_thread_of_stale_run(object)) return;  // no turn: the method gives its default
  auto it = t.held.find(object);
  if (it == t.held.end()) {
    t.held.emplace(object, Turns::Holder{me, 1});
  } else {
    ++it->second.depth;  // the thread's own turn
  }
  held_ = true;
}

ObjectTurn::~ObjectTurn() {
  if (!held_) return;
  Turns& t = turns();
  std::scoped_lock lock(t.mu);
  auto it = t.held.find(object_);
  if (--it->second.depth == 0) {
    t.held.erase(it);
    t.changed.notify_all();
  }
}

void wake_turn_waiters() {
  Turns& t = turns();
  std::scoped_lock lock(t.mu);
  t.changed.notify_all();
}

void register_run(const std::shared_ptr<RunThreads>& run) {
  Gate& g = gate();
  std::scoped_lock lock(g.mu);
  std::erase_if(g.runs, [](const std::weak_ptr<RunThreads>& weak) { return weak.expired(); });
  g.runs.push_back(run);
}

void wait_for_all_runs() {
  for (const auto& run : live_runs()) run->wait_until_released();
}

std::set<const void*> entries_reached_by_running_runs() {
  std::set<const void*> reached;
  for (const auto& run : live_runs()) {
    if (run->threads_running()) reached.insert(run->entry);
  }
  return reached;
}

}  // namespace quill::iocp::detail
