/*
 * Runs the program's start-up and exit through a fake UI kit that loads a window, fires its
 * creation handlers during the load and its closing handlers as soon as the loop runs, so each
 * run_program call ends at once. The fixture clears the run steps and program variables before
 * each test and afterwards unregisters the exit routine, clears the closing flag and drops the
 * fatal interceptor, because all of these are process-wide and would leak into later tests. The
 * tests cover graphics start-up, the reset of shared state, the exit routine's single run and its
 * wait for program threads.
 */
#include "collector/program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "collector/article_output.h"
#include "collector/collection_control.h"
#include "collector/collector_settings.h"
#include "collector/globals.h"
#include "collector/paragraph_task.h"
#include "collector/program_threads.h"
#include "fake_window.h"
#include "platform/fatal.h"
#include "platform/gbk.h"
#include "platform/thread_stop.h"

namespace quill::collector {
namespace {

using platform::gbk;

// Loads a FakeWindow and "closes" it at once when the loop runs, as the kit does.
class FakeKit : public platform::ui::UiKit {
 public:
  // With refuse set this gives null, which start-up turns into a fatal end. Otherwise each bound
  // handler is sorted by event: creation handlers go to created_, and every other event except a
  // click goes to closing_, so no button handler ever runs here.
  std::unique_ptr<platform::ui::Window> load_window(
      const std::vector<platform::ui::ControlSpec>& layout,
      const platform::ui::EventHandlers& handlers) override {
    if (refuse) return nullptr;
    auto window = std::make_unique<FakeWindow>(layout);
    window_ = window.get();
    for (const auto& row : layout) {
      for (const auto& binding : row.events) {
        auto& list = binding.event == platform::ui::UiEvent::kCreated ? created_ : closing_;
        if (binding.event != platform::ui::UiEvent::kClick)
          list.push_back(handlers.at(binding.handler));
      }
    }
    for (auto& handler : created_) handler(*window);
    // Counted after the creation handlers and before the loop, so it shows what was written while
    // the window loaded.
    banner_pieces = window->pieces.size();
    return window;
  }
  // Stands in for the user closing the window: the closing handlers run on the window from the
  // last load, then the loop returns 0.
  int run_message_loop() override {
    for (auto& handler : closing_) handler(*window_);
    return 0;
  }

  bool refuse = false;
  size_t banner_pieces = 0;

 private:
  FakeWindow* window_ = nullptr;
  std::vector<platform::ui::EventHandler> created_;
  std::vector<platform::ui::EventHandler> closing_;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_steps() = {};
    init_program_variables();
    // Zeroed so each test sees graphics start-up set the token itself.
    gdiplus_token = 0;
  }
  void TearDown() override {
    run_steps() = {};
    platform::register_exit_routine(nullptr);
    platform::set_program_closing(false);
    platform::set_fatal_interceptor(nullptr);
  }
};

// Only the first start_gdiplus call gives true; later calls, with or without an argument, give
// false.
TEST_F(ProgramTest, GraphicsStartUpHappensOnce) {
  EXPECT_TRUE(start_gdiplus());
  EXPECT_NE(gdiplus_token, 0u);
  EXPECT_FALSE(start_gdiplus());
  EXPECT_FALSE(start_gdiplus(1));
  EXPECT_EQ(init_gdiplus_module(), 0);
}

TEST_F(ProgramTest, StartUpStateIsEmptyAndZero) {
  keyword_list.store({"k"});
  collector_settings.store({1, 2, 3, 4, 5, 6});
  punctuation_marks = {"x"};
  article_counter = 3;
  combined_counter = 4;
  group_count = 5;
  collection_thread = 9;
  // Every value stored just above must come back empty or zero.
  init_program_variables();
  EXPECT_TRUE(keyword_list.load().empty());
  EXPECT_EQ(collector_settings.load().min_article_bytes, 0);
  EXPECT_EQ(collector_settings.load().paragraph_mode, 0);
  EXPECT_TRUE(punctuation_marks.empty());
  EXPECT_EQ(article_counter, 0);
  EXPECT_EQ(combined_counter, 0);
  EXPECT_EQ(group_count, 0);
  EXPECT_EQ(collection_thread, 0);
}

TEST_F(ProgramTest, ClosingBeforeAnyStartEndsCleanlyAndTheExitRoutineFreesOnce) {
  std::vector<std::string> calls;
  run_steps().stop_pool = [&] {
    calls.push_back("stop_pool");
    return false;
  };
  run_steps().force_terminate_thread = [&](int32_t) {
    calls.push_back("terminate");
    return false;
  };
  FakeKit kit;
  EXPECT_EQ(run_program(kit), 0);
  EXPECT_EQ(kit.banner_pieces, 1u);  // the banner was written during the load
  EXPECT_NE(gdiplus_token, 0u);      // the module initialisers ran
  // Only stop_pool is called: collection_thread is 0 after the reset, so there is no thread to
  // terminate.
  EXPECT_EQ(calls, std::vector<std::string>{"stop_pool"});  // no thread to end

  punctuation_marks = {"x"};
  platform::run_exit_routine();
  EXPECT_TRUE(platform::program_closing());
  EXPECT_TRUE(punctuation_marks.empty());
  punctuation_marks = {"y"};
  // The second run must leave the new marks alone, which shows the routine acts only once.
  platform::run_exit_routine();  // once only
  EXPECT_EQ(punctuation_marks, std::vector<std::string>{"y"});
}

// The worker registers itself, waits for the closing flag and then checks, 50 ms later, that the
// marks are still held. If free_all_variables freed them before waiting for registered threads,
// freed_while_running would be true.
TEST_F(ProgramTest, TheExitRoutineWaitsForTheProgramsThreads) {
  std::atomic<bool> inside{false};
  std::atomic<bool> freed_while_running{false};
  punctuation_marks = {"x"};
  std::thread worker([&] {
    ProgramThreadScope scope;
    inside = true;
    while (!platform::program_closing()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (punctuation_marks.empty()) freed_while_running = true;
  });
  while (!inside) std::this_thread::yield();
  EXPECT_EQ(running_program_threads(), 1);
  free_all_variables();
  worker.join();
  EXPECT_FALSE(freed_while_running);
  EXPECT_TRUE(punctuation_marks.empty());
  // The scope's end, when the worker returns, takes it off the count.
  EXPECT_EQ(running_program_threads(), 0);
}

TEST_F(ProgramTest, AThreadDoesNotWaitForItself) {
  // The calling thread is not counted, so a zero wait succeeds at once instead of waiting for
  // itself.
  ProgramThreadScope scope;  // the exit routine may run on a program thread (a fatal end)
  EXPECT_EQ(running_program_threads(), 0);
  EXPECT_TRUE(wait_for_program_threads(std::chrono::milliseconds(0)));
}

TEST_F(ProgramTest, AWindowThatCannotBeLoadedEndsTheProgram) {
  // The interceptor keeps the fatal report quiet; the end shows as a thrown FatalError.
  platform::set_fatal_interceptor([](const platform::FatalReport&) {});
  FakeKit kit;
  kit.refuse = true;
  EXPECT_THROW(run_program(kit), platform::FatalError);
}

}  // namespace
}  // namespace quill::collector
