/*
 * Keeps a program-wide closing flag and a per-thread stop signal slot that ScopedStopSignal swaps
 * in and restores, so scopes nest. Every wait here consults both the slot's signal and the flag.
 */
#include "platform/thread_stop.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace quill::platform {
namespace {

std::atomic<bool> g_closing{false};

std::shared_ptr<StopSignal>& thread_signal() {
  thread_local std::shared_ptr<StopSignal> signal;
  return signal;
}

}  // namespace

void StopSignal::request_stop() {
  {
    // Storing under the mutex keeps the store from falling between a waiter's predicate check and
    // its sleep, which would lose the notify.
    std::scoped_lock lock(mu_);
    stopped_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

bool StopSignal::wait_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, duration, [this] { return stop_requested(); });
}

ScopedStopSignal::ScopedStopSignal(std::shared_ptr<StopSignal> signal)
    : previous_(std::exchange(thread_signal(), std::move(signal))) {}

ScopedStopSignal::~ScopedStopSignal() { thread_signal() = std::move(previous_); }

const std::shared_ptr<StopSignal>& current_stop_signal() { return thread_signal(); }

void set_program_closing(bool closing) { g_closing.store(closing, std::memory_order_release); }

bool program_closing() { return g_closing.load(std::memory_order_acquire); }

bool stop_requested_for_this_thread() {
  const auto& signal = thread_signal();
  return program_closing() || (signal && signal->stop_requested());
}

bool sleep_unless_stopped(int ms) {
  if (ms < 0) ms = 0;
  if (stop_requested_for_this_thread()) return true;
  const auto& signal = thread_signal();
  if (ms == 0) {
    std::this_thread::yield();
    return false;
  }
  // The signal's wait wakes only on its own request_stop, so a program close during it is seen
  // only once the full time has passed.
  if (signal) return signal->wait_for(std::chrono::milliseconds(ms)) || program_closing();
  // No signal of its own: sleep in short steps so that closing the program is seen soon.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    // Example: ms = 50 sleeps 20, 20, then 10, checking closing after each step.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        end - now, std::chrono::milliseconds(20)));
    if (program_closing()) return true;
  }
}

}  // namespace quill::platform
