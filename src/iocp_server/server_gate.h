// The module's gate: what keeps start-up and the exit routine apart from every other call of
// the module.
//
// Each server method that reaches the module's tables holds a ModuleCall for the whole of its
// call. The gate is open from the moment start-up opens it, once the new tables are whole (the
// entries it replaced, with their handlers, go after that, before start-up returns), until the
// exit routine or the next start-up begins; a call that finds it closed is not admitted and
// gives its default at once, touching nothing. Start-up and the exit routine close the gate
// and replace or free nothing until every admitted call has left. Admitted calls never wait for
// the exit routine: a call's waits for a run's threads end early once a thread of that run has
// entered an exit routine (RunThreads), so the two cannot wait on each other.
//
// Exit routines are taken one at a time: the first one frees; one called while it runs
// returns only once it has finished, and frees nothing. Safe for concurrent use from any
// thread; start-up (close_module_gate, open_module_gate) runs while no exit routine runs.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "iocp_server/server_records.h"

namespace quill::iocp::detail {

// One call of a server method. Admitted (true) while the gate is open; an admitted call keeps
// the exit routine and start-up from freeing or replacing anything until it is destroyed.
// Calls nest.
class ModuleCall {
 public:
  ModuleCall();
  ~ModuleCall();
  ModuleCall(const ModuleCall&) = delete;
  ModuleCall& operator=(const ModuleCall&) = delete;
  explicit operator bool() const { return admitted_; }

 private:
  bool admitted_;
};

// True while the gate is closed: before the first start-up, and from the moment an exit routine
// or a later start-up begins until a start-up opens the gate again (open_module_gate).
bool module_closing();
// Admitted calls not yet returned (for tests).
int calls_in_flight();
// Start-up's first step: the gate closes, and the call returns once every admitted call has
// left, however long that takes. While it is closed, calls give their defaults as during the
// exit routine.
void close_module_gate();
// Start-up's step once the new tables are whole: the module takes calls again, and a later exit
// routine frees again. Start-up lets the entries it replaced go after this.
void open_module_gate();

// The exit routine's turn. The first exit routine gets it: the gate closes and the constructor
// returns once every admitted call has left; `frees()` is then true, and the module counts as
// freed when the turn ends. Any other exit routine (one already ran, or one runs now) gets a
// turn that frees nothing, after the running one has finished. Called on a thread of a run,
// that run is marked as in an exit routine for the turn's life, so that nothing waits for its
// threads meanwhile.
class ExitTurn {
 public:
  ExitTurn();
  ~ExitTurn();
  ExitTurn(const ExitTurn&) = delete;
  ExitTurn& operator=(const ExitTurn&) = delete;
  bool frees() const { return frees_; }

 private:
  RunThreads* own_run_;
  bool frees_ = false;
};

// The turn of one server object for a start or a stop: the starts and stops of an object and
// of its copies (which share its lock section, `object`) take turns, so that a start's first-step
// stop and its taking of an entry are one step for every other start or stop of the object. The
// thread holding the turn may take it again (a start's own first-step stop). The wait ends
// without the turn (held() false) on a thread of a run the object started once that run has
// ended (on_thread_of_stale_run), also while the turn is free: the start or stop that held it
// may be waiting for that run's threads. Only held turns are kept.
class ObjectTurn {
 public:
  explicit ObjectTurn(Handle object);
  ~ObjectTurn();
  ObjectTurn(const ObjectTurn&) = delete;
  ObjectTurn& operator=(const ObjectTurn&) = delete;
  bool held() const { return held_; }

 private:
  Handle object_;
  bool held_ = false;
};
// Wakes the threads waiting for a turn, so that a thread whose run has just ended gives up
// (RunThreads::mark_ended).
void wake_turn_waiters();

// Every run made since start-up whose threads may still run, of both versions; a run is
// forgotten once nothing holds it (its threads ended and its entry moved on).
void register_run(const std::shared_ptr<RunThreads>& run);
// Waits until no thread of any run runs, except the runs with a thread in an exit routine.
void wait_for_all_runs();
// The entries (ServerInstance addresses) that threads of a run still running can reach.
std::set<const void*> entries_reached_by_running_runs();

}  // namespace quill::iocp::detail
