// Samples this process's CPU time on a thread of its own, so that the CPU spent inside a window
// that another process measured (on the shared steady clock) can be read afterwards.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quill::bench {

class CpuSampler {
 public:
  CpuSampler() : thread_([this] { run(); }) {}
  ~CpuSampler() {
    stop_ = true;
    thread_.join();
  }
  CpuSampler(const CpuSampler&) = delete;
  CpuSampler& operator=(const CpuSampler&) = delete;

  // CPU seconds the process used between two steady-clock stamps (nanoseconds), by linear
  // interpolation between samples; 0 when the samples do not cover the window.
  double cpu_between(std::int64_t start_ns, std::int64_t end_ns) {
    std::scoped_lock lock(mu_);
    return at(end_ns) - at(start_ns);
  }

 private:
  static std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  static double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  }

  void run() {
    while (!stop_) {
      {
        std::scoped_lock lock(mu_);
        samples_.emplace_back(now_ns(), process_cpu_seconds());
        if (samples_.size() > 100000) samples_.erase(samples_.begin(), samples_.begin() + 50000);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // REQUIRES: mu_ held.
  double at(std::int64_t t) const {
    auto after = std::lower_bound(samples_.begin(), samples_.end(), std::make_pair(t, 0.0));
    if (after == samples_.begin() || after == samples_.end()) return 0;
    auto before = after - 1;
    const double span = static_cast<double>(after->first - before->first);
    const double part = span > 0 ? static_cast<double>(t - before->first) / span : 0;
    return before->second + part * (after->second - before->second);
  }

  std::mutex mu_;
  std::vector<std::pair<std::int64_t, double>> samples_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quill::bench
