// The worker pool's costs: a unique add against a long pending list, the manager's start
// rate at the collector's shortest interval, and a task-queue round trip.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "collector/pool/task_queue.h"
#include "collector/pool/thread_pool.h"
#include "platform/named_semaphore.h"

namespace quill::collector {
namespace {

std::string link(int i) {
  return "http://www.example" + std::to_string(i % 97) + ".cn/news/" + std::to_string(i) + ".html";
}

// A unique add of a link that is already pending: the list is appended to and swept for
// repeats, and stays at `pending` tasks.
void BM_UniqueAddTask(benchmark::State& state) {
  const int pending = static_cast<int>(state.range(0));
  ThreadPool pool;
  pool.create_pool(0, "bench", nullptr, 20, true, true);  // list mode, no run
  for (int i = 0; i < pending; ++i) pool.add_task(1, 2, link(i));
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pool.add_task(1, 2, link(i % pending), true));
    ++i;
  }
  if (pool.get_pool_status().pending != pending) state.SkipWithError("list changed size");
  state.counters["pending"] = pending;
}
BENCHMARK(BM_UniqueAddTask)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Workers started per second by one manager with the collector's 20 ms interval while tasks
// are always pending and the thread count never blocks.
void BM_ManagerStartRate(benchmark::State& state) {
  platform::set_semaphore_scope("pool-bench-" + std::to_string(::getpid()));
  for (auto _ : state) {
    std::atomic<int> ran{0};
    ThreadPool pool;
    pool.create_pool(0, "bench", nullptr, 20, true, true);
    for (int i = 0; i < 1000; ++i) pool.add_task(2, 1, "p" + std::to_string(i));
    const auto start = std::chrono::steady_clock::now();
    pool.create_pool(
        1000, "wzrw-bench", [&ran](int32_t, int32_t, const std::string&) { ++ran; }, 20);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    pool.stop_manager();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pool.wait_for_workers(std::chrono::seconds(10));
    state.counters["starts_per_s"] = ran.load() / seconds;
    state.counters["ideal_per_s"] = 50;
  }
}
BENCHMARK(BM_ManagerStartRate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One push and one pop of a 100-byte record.
void BM_TaskQueueRoundTrip(benchmark::State& state) {
  TaskQueue queue;
  const std::string record(100, 'r');
  for (auto _ : state) {
    queue.push_text(record);
    benchmark::DoNotOptimize(queue.pop_text());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 100);
}
BENCHMARK(BM_TaskQueueRoundTrip);

}  // namespace
}  // namespace quill::collector

BENCHMARK_MAIN();
