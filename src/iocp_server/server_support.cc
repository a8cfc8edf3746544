/*
 * Tracks the threads of a run and lets other threads wait for them. RunThreads keeps its thread
 * count under its mutex and wakes waiters through its condition variable when a thread ends or an
 * exit begins. A thread-local pointer, set by RunThreadScope and cleared at its end, tells which
 * run the calling thread serves. The end of each scope calls thread_ended, so a matching
 * thread_starting is needed for the count to balance.
 */
#include <atomic>
#include <cassert>
#include <chrono>
#include <thread>

#include "iocp_server/server_gate.h"
#include "iocp_server/server_internal.h"

namespace quill::iocp {

void RunThreads::thread_starting() {
  std::scoped_lock lock(mu_);
  ++threads_;
}

void RunThreads::thread_ended() {
  std::scoped_lock lock(mu_);
  --threads_;
  changed_.notify_all();
}

void RunThreads::mark_ended() {
  ended_.store(true);
  detail::wake_turn_waiters();
}

bool RunThreads::threads_running() {
  std::scoped_lock lock(mu_);
  return threads_ > 0;
}

bool RunThreads::wait_until_released() {
  // A thread of this run would wait for itself, because its own count drops only when its scope
  // ends, so it gets false at once.
  if (detail::current_run() == this) return false;
  std::unique_lock lock(mu_);
  ++waiters_;
  changed_.wait(lock, [&] { return threads_ == 0 || in_exit_ > 0; });
  --waiters_;
  // True only when the count reached zero; false when the wait ended because an exit was entered
  // while threads still ran.
  return threads_ == 0;
}

int RunThreads::waiters() {
  std::scoped_lock lock(mu_);
  return waiters_;
}

void RunThreads::exit_entered() {
  std::scoped_lock lock(mu_);
  ++in_exit_;
  changed_.notify_all();
}

void RunThreads::exit_left() {
  std::scoped_lock lock(mu_);
  --in_exit_;
}

}  // namespace quill::iocp

namespace quill::iocp::detail {
namespace {

thread_local int t_connection_locks = 0;
thread_local RunThreads* t_run = nullptr;

}  // namespace

RunThreads* current_run() { return t_run; }

// True when this thread belongs to a run started by `object` that has either ended or, when a
// token is given, carries another one: a run with token 5 is stale for token 7.
bool on_thread_of_stale_run(Handle object, std::optional<std::uint64_t> token) {
  const RunThreads* own = t_run;
  return own != nullptr && own->starter == object &&
         (own->ended() || (token && own->token != *token));
}

RunThreadScope::RunThreadScope(std::shared_ptr<RunThreads> run) : run_(std::move(run)) {
  t_run = run_.get();
}

RunThreadScope::~RunThreadScope() {
  t_run = nullptr;
  run_->thread_ended();
}

void wait_ms(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t whole_seconds_since(std::int64_t stamp_ns) {
  return (steady_now_ns() - stamp_ns) / 1'000'000'000;
}

std::uint64_t next_posting_stamp() {
  // Starts at 1, so 0 is never handed out; relaxed order suffices because only uniqueness is
  // needed.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

int invoke_event_4(const Event4& routine, int a, int b, int c, int d) {
  assert(t_connection_locks == 0);
  return routine ? routine(a, b, c, d) : 0;
}

int invoke_event_5(const Event5& routine, int a, int b, int c, int d, int e) {
  assert(t_connection_locks == 0);
  return routine ? routine(a, b, c, d, e) : 0;
}

void ConnectionGuard::enter() {
  lock_.enter_section();
  held_ = true;
  ++t_connection_locks;
}

void ConnectionGuard::leave() {
  held_ = false;
  --t_connection_locks;
  lock_.leave_section();
}

}  // namespace quill::iocp::detail
