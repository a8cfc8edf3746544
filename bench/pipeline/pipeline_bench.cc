// pipeline_bench: one keyword collected from the sample web by the real program logic (the
// collection thread, the worker pool with 50 threads and a 20 ms interval, page and
// paragraph tasks, numbered files), in whole-article mode and in paragraph mode.
//
//   pipeline_bench [pages]     (default 2000 article pages on the bulk site)
//
// Reports, from the first task run to the last: whole articles written per second against
// the ceiling of one extraction at a time with its 100 ms wait (10 per second); in paragraph
// mode the tasks run per second (page and paragraph tasks) against the manager's ceiling of
// 50 worker starts per second, and the combined articles per second; and the resident memory
// of the process at each quarter of the run and its peak.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "collector/article_output.h"
#include "collector/article_task_hooks.h"
#include "collector/collection_thread.h"
#include "collector/collection_thread_handles.h"
#include "collector/collector_settings.h"
#include "collector/link_harvesting.h"
#include "collector/page_task.h"
#include "collector/pool/thread_pool.h"
#include "platform/http_client.h"
#include "sample_web.h"
#include "../bench_support.h"

namespace {

using namespace quill::collector;
using quill::bench::resident_kib;
using Clock = std::chrono::steady_clock;

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Figures {
  double seconds = 0;
  int whole = 0;
  int combined = 0;
  int tasks = 0;
  std::vector<long> quarter_rss;
};

Figures run(ThreadPool& pool, bool paragraph_mode, int pages, const std::string& folder) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  set_output_folder(folder);
  collector_settings.store(CollectorSettings{1, 300, 1, 3, 300, paragraph_mode ? 1 : 0});

  std::atomic<int> whole{0}, combined{0}, tasks{0};
  std::atomic<long long> first_task_ns{0}, last_task_ns{0};
  const Clock::time_point origin = Clock::now();
  auto stamp = [&] {
    const long long now = (Clock::now() - origin).count();
    long long expected = 0;
    first_task_ns.compare_exchange_strong(expected, now);
    last_task_ns = now;
  };
  ArticleTaskHooks& hooks = article_task_hooks();
  hooks.add_task = [&pool](int type, int tag, const std::string& text, bool unique) {
    return pool.add_task(type, tag, text, unique);
  };
  hooks.pending_count = [&pool] { return pool.get_pool_status().pending; };
  hooks.log = [&](const std::string& message, std::optional<uint32_t>) {
    static const std::string kWhole = "\xD2\xD1\xB2\xC9\xBC\xAF";     // "已采集"
    static const std::string kCombined = "\xD2\xD1\xD7\xE9\xBA\xCF";  // "已组合"
    if (message.rfind(kWhole, 0) == 0) ++whole;
    if (message.rfind(kCombined, 0) == 0) ++combined;
  };
  CollectionHooks& collection = collection_hooks();
  collection.add_task = hooks.add_task;
  collection.pending_count = hooks.pending_count;
  collection.log = [](const std::string&, std::optional<uint32_t>) {};
  collection.keywords = [] { return std::vector<std::string>{"bench"}; };

  const int32_t manager = pool.create_pool(
      50, "wzrw-pipeline-bench",
      [&](int32_t type, int32_t tag, const std::string& payload) {
        stamp();
        run_pool_task(type, tag, payload);
        ++tasks;
        stamp();
      },
      20, true, true);
  if (manager <= 0) {
    std::fprintf(stderr, "pipeline_bench: the pool did not start\n");
    std::exit(1);
  }
  const int32_t thread = create_thread(run_collection_thread, 0);

  Figures figures;
  // Whole-article mode ends when every good article is written; paragraph mode when the
  // collection has ended and the pool has nothing left to do.
  const int goal_pages = pages + 1 + 2 * 4;  // bulk articles and its contact page, sites 1 and 2
  int next_quarter = 1;
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int done = tasks.load();
    const int page_progress = paragraph_mode ? whole.load() : whole.load();
    (void)page_progress;
    const double progress = paragraph_mode ? static_cast<double>(done) / (goal_pages * 5)
                                           : static_cast<double>(whole.load()) / goal_pages;
    while (next_quarter <= 4 && progress >= next_quarter / 4.0) {
      figures.quarter_rss.push_back(resident_kib());
      ++next_quarter;
    }
    const bool collection_over = !thread_is_running(thread);
    if (!paragraph_mode && whole.load() >= goal_pages) break;
    if (collection_over && pool.get_pool_status().pending == 0 && pool.live_worker_count() == 0) {
      break;
    }
  }
  force_terminate_thread(thread);
  pool.stop_manager();
  pool.wait_for_workers(std::chrono::seconds(30));
  figures.seconds = static_cast<double>(last_task_ns - first_task_ns) / 1e9;
  figures.whole = whole;
  figures.combined = combined;
  figures.tasks = tasks;
  while (figures.quarter_rss.size() < 4) figures.quarter_rss.push_back(resident_kib());
  return figures;
}

void print_memory(const Figures& f) {
  std::printf("  resident memory at 1/4, 2/4, 3/4, 4/4 of the run: %ld, %ld, %ld, %ld KiB\n",
              f.quarter_rss[0], f.quarter_rss[1], f.quarter_rss[2], f.quarter_rss[3]);
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 2000;
  quill::sample_web::SampleWebOptions options;
  options.bulk_articles = pages;
  quill::sample_web::SampleWeb web(options);
  set_search_host(web.search_host());
  quill::platform::set_extra_ca_file(web.ca_file());
  // The harvesting waits (10 ms after each of the bulk start page's attribute searches)
  // would only delay the start; every other wait of the program stays as it is.
  harvest_pacing() = HarvestPacing{0, 0};
  const std::string folder =
      (std::filesystem::temp_directory_path() / "quill-pipeline-bench").string() + "/";

  ThreadPool pool;
  std::printf("pipeline_bench: %d article pages on the bulk site, 50 threads, interval 20 ms\n",
              pages);
  const Figures whole = run(pool, false, pages, folder);
  std::printf(
      "whole-article mode: %d articles in %.1f s: %.2f articles/s = %.1f%% of the "
      "ceiling of 10/s\n",
      whole.whole, whole.seconds, whole.whole / whole.seconds, whole.whole / whole.seconds * 10.0);
  print_memory(whole);

  const Figures paragraphs = run(pool, true, pages, folder);
  std::printf(
      "paragraph mode: %d tasks in %.1f s: %.2f tasks/s = %.1f%% of the ceiling of "
      "50/s; %d combined articles, %.2f/s\n",
      paragraphs.tasks, paragraphs.seconds, paragraphs.tasks / paragraphs.seconds,
      paragraphs.tasks / paragraphs.seconds * 2.0, paragraphs.combined,
      paragraphs.combined / paragraphs.seconds);
  print_memory(paragraphs);
  std::printf("peak resident memory of the process: %ld KiB\n", peak_kib());
  std::filesystem::remove_all(folder);
  return 0;
}
