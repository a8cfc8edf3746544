#include "iocp_server/server_gate.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "iocp_server/server_internal.h"

namespace quill::iocp::detail {
namespace {

// A call enters by counting itself and then looking at `closed`; the exit routine closes and
// then looks at the count (both sequentially consistent): either the call sees the gate
// closed, or the exit routine sees the call.
struct Gate {
  std::atomic<int> calls{0};
  std::atomic<bool> closed{true};  // nothing to reach before start-up

  std::mutex mu;  // guards the fields below; waits on `changed`
  std::condition_variable changed;
  bool exit_running = false;
  bool freed = false;
  std::vector<std::weak_ptr<RunThreads>> runs;
};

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
  if (g.calls.fetch_sub(1) == 1 && g.closed.load()) {
    std::scoped_lock lock(g.mu);  // the exit routine tests the count under this lock
    g.changed.notify_all();
  }
}

}  // namespace

ModuleCall::ModuleCall() {
  Gate& g = gate();
  g.calls.fetch_add(1);
  admitted_ = !g.closed.load();
  if (!admitted_) leave_gate();
}

ModuleCall::~ModuleCall() {
  if (admitted_) leave_gate();
}

bool module_closing() { return gate().closed.load(); }

int calls_in_flight() { return gate().calls.load(); }

void open_module_gate() {
  Gate& g = gate();
  std::scoped_lock lock(g.mu);
  g.freed = false;
  g.closed.store(false);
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
  g.closed.store(true);
  g.changed.wait(lock, [&] { return g.calls.load() == 0; });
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

void register_run(const std::shared_ptr<RunThreads>& run) {
  Gate& g = gate();
  std::scoped_lock lock(g.mu);
  std::erase_if(g.runs, [](const std::weak_ptr<RunThreads>& weak) { return weak.expired(); });
  g.runs.push_back(run);
}

void wait_for_all_runs() {
  for (const auto& run : live_runs()) run->wait_until_released(true);
}

std::set<const void*> entries_reached_by_running_runs() {
  std::set<const void*> reached;
  for (const auto& run : live_runs()) {
    if (run->threads_running()) reached.insert(run->entry);
  }
  return reached;
}

}  // namespace quill::iocp::detail
