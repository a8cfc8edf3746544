// Collection control: the start/pause/resume and stop buttons and the window's closing.
//
// The caption of the start button is the state: "开始采集" (no run), "暂停采集" (running),
// "恢复采集" (paused), "正在停止" (stopped, but the collection thread has not ended yet: no
// new run starts until it has, so that two runs never go side by side). The work on the
// worker pool and the collection thread is reached through RunSteps, which the modules that
// own them fill in at start-up; a step left empty is missing from this build: a start then
// ends after taking the settings, and pause, resume and stop pass over it.
//
// Window thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "collector/collector_settings.h"
#include "platform/ui/window_api.h"

namespace quill::collector {

struct RunSteps {
  // Creates the pool with the thread count and the interval as typed; false on failure.
  std::function<bool(int32_t thread_count, int32_t interval_ms)> create_worker_pool;
  std::function<bool()> pause_pool;
  std::function<bool()> resume_pool;
  std::function<bool()> stop_pool;
  // Starts the collection thread; its handle, 0 or below on failure.
  std::function<int32_t()> create_collection_thread;
  // Ends the given collection thread; true when it was ended.
  std::function<bool(int32_t thread)> force_terminate_thread;
  // True while the given collection thread still runs.
  std::function<bool(int32_t thread)> collection_thread_running;
};
RunSteps& run_steps();

// The keyword box's lines: split at "\r\n"; an empty line between two gives an empty
// keyword, a final line break none.
std::vector<std::string> split_keywords(const std::string& keyword_text);

// The settings as the window shows them now.
CollectorSettings read_collector_settings(const platform::ui::Window& window);

// Event handlers.
void start_pause_or_resume(platform::ui::Window& window);
void stop_collection(platform::ui::Window& window);
void stop_all_on_close(platform::ui::Window& window);

}  // namespace quill::collector
