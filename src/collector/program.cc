#include "collector/program.h"

#include <chrono>

#include "collector/article_output.h"
#include "collector/collection_thread.h"
#include "collector/collector_settings.h"
#include "collector/globals.h"
#include "collector/log_writer.h"
#include "collector/main_window.h"
#include "collector/paragraph_task.h"
#include "collector/pool_control.h"
#include "collector/pool_run_steps.h"
#include "collector/program_threads.h"
#include "collector/window_layout.h"
#include "iocp_server/server_module.h"
#include "platform/fatal.h"
#include "platform/gbk.h"
#include "platform/thread_stop.h"
#include "qr/qr_module.h"

namespace quill::collector {
namespace {

using ModuleInitialiser = int32_t (*)();

// Run in this order at start-up. The server module adds its initialiser here, after the QR
// tables module.
constexpr ModuleInitialiser kModuleInitialisers[] = {
    init_gdiplus_module,
    qr::init_qr_module,
    iocp::init_server_module,
};

// How long the exit routine waits for the program's threads; they end within one wait
// slice of the closing request, or at the end of a transfer's own time-out.
constexpr std::chrono::seconds kExitWait{10};

bool g_freed = false;

}  // namespace

int32_t run_program(platform::ui::UiKit& kit) {
  init_all_variables();
  platform::register_exit_routine(free_all_variables);
  for (ModuleInitialiser init : kModuleInitialisers) init();
  install_pool_run_steps();

  std::unique_ptr<platform::ui::Window> window =
      kit.load_window(main_window_layout(), main_window_handlers());
  if (!window) {
    static const std::string kTitle = platform::gbk("错误");
    static const std::string kText = platform::gbk("无法载入主窗口");
    platform::end_program_with_box(kTitle, kText, -1);
  }
  set_main_log_box({window.get(), control_names().log_box});
  kit.run_message_loop();
  set_main_log_box({});  // lines logged from now on have no window to go to
  window.reset();
  return 0;
}

void init_all_variables() {
  init_program_variables();
  install_collection_thread();
  qr::init_global_variables();
}

void free_all_variables() {
  platform::set_program_closing(true);
  if (!wait_for_program_threads(kExitWait)) return;
  free_program_variables();
  qr::free_global_variables();
  iocp::free_server_module();
}

void init_program_variables() {
  qr::build_qr_code_object();
  build_worker_pool();
  collection_thread = 0;
  keyword_list.store({});
  collector_settings.store({});
  // extraction_lock and log_lock are built with the program and need no further step.
  article_counter = 0;
  punctuation_marks.clear();
  paragraph_group.clear();
  group_count = 0;
  combined_article.clear();
  combined_counter = 0;
  g_freed = false;
}

void free_program_variables() {
  if (g_freed) return;
  g_freed = true;
  qr::free_qr_program_objects();
  free_worker_pool();  // waits for workers still inside a task
  keyword_list.store({});
  collector_settings.store({});
  punctuation_marks = {};
  paragraph_group = {};
  combined_article = {};
}

int32_t init_gdiplus_module() {
  start_gdiplus();
  return 0;
}

bool start_gdiplus(int32_t /*version*/) {
  if (gdiplus_token != 0) return false;
  gdiplus_token = 1;
  return true;
}

}  // namespace quill::collector
