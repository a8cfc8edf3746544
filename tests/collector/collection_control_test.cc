/*
 * Drives the start/pause/resume button and the stop and close actions through a FakeWindow. The
 * run steps (pool, collection thread, terminate, running check) are replaced by lambdas that
 * append to calls_ and answer from the fixture's flags. The start button's caption carries the
 * state from click to click: 开始采集 starts a run, 暂停采集 pauses, 恢复采集 resumes, and 正在停止 holds a stop
 * whose thread still runs. Each test checks the ordered calls, the caption, the notice boxes, and
 * the settings snapshot and keyword list published on start.
 */
#include "collector/collection_control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "collector/article_output.h"
#include "collector/collector_settings.h"
#include "collector/globals.h"
#include "collector/log_writer.h"
#include "collector/program.h"
#include "fake_window.h"
#include "platform/gbk.h"

namespace quill::collector {
namespace {

using platform::gbk;
using Strings = std::vector<std::string>;
using Fields = std::array<int32_t, 6>;

// Puts the snapshot's six integer fields into one array, in a fixed order, so a single EXPECT_EQ
// compares them all.
Fields fields(const CollectorSettings& s) {
  return {s.write_files,        s.min_article_bytes, s.filter_contacts,
          s.groups_per_article, s.bytes_per_group,   s.paragraph_mode};
}

class CollectionControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from the initial program variables and an empty RunSteps, so a test that
    // installs no fake steps runs with every step empty.
    init_program_variables();
    run_steps() = {};
    set_main_log_box({&window_, control_names().log_box});
    folder_ = ::testing::TempDir() + "quill_control_" + std::to_string(::getpid());
    // The start click is expected to create this per-process folder (see the first test). TearDown
    // removes the whole tree.
    set_output_folder(folder_ + "/QQ5730628/");
  }
  void TearDown() override {
    run_steps() = {};
    set_main_log_box({});
    set_output_folder("");
    std::filesystem::remove_all(folder_);
  }

  // Steps that record what they were asked and answer as the test says.
  void install_fake_steps() {
    RunSteps& steps = run_steps();
    // The pool step records both of its arguments, so calls_ shows the thread count and interval
    // read from the controls, e.g. "pool 50 10" for the defaults.
    steps.create_worker_pool = [this](int32_t threads, int32_t interval) {
      calls_.push_back("pool " + std::to_string(threads) + " " + std::to_string(interval));
      return pool_ok_;
    };
    steps.pause_pool = [this] { return record("pause", pause_ok_); };
    steps.resume_pool = [this] { return record("resume", true); };
    steps.stop_pool = [this] { return record("stop_pool", true); };
    steps.create_collection_thread = [this] {
      calls_.push_back("thread");
      // Returning thread_handle_ lets a test make thread creation fail by setting it to 0.
      // Otherwise collection_thread takes the value 7.
      return thread_handle_;
    };
    steps.force_terminate_thread = [this](int32_t thread) {
      calls_.push_back("terminate " + std::to_string(thread));
      return terminate_ok_;
    };
    // One flag answers every check on whether the old thread still runs. That answer decides
    // whether a later start is refused while the caption reads 正在停止.
    steps.collection_thread_running = [this](int32_t) { return thread_running_; };
  }
  bool record(const char* call, bool result) {
    calls_.push_back(call);
    return result;
  }

  void click_start() { start_pause_or_resume(window_); }
  std::string start_caption() { return window_.caption(control_names().start_button); }
  std::string last_box_message() {
    return window_.boxes.empty() ? std::string() : window_.boxes.back().message;
  }

  FakeWindow window_;
  std::string folder_;
  Strings calls_;
  bool pool_ok_ = true;
  bool pause_ok_ = true;
  bool terminate_ok_ = true;
  bool thread_running_ = false;
  int32_t thread_handle_ = 7;
};

TEST_F(CollectionControlTest, EmptyKeywordBoxGivesItsNoticeAfterMakingTheFolder) {
  install_fake_steps();
  // The old list survives because an empty keyword box returns before the list is replaced and
  // before any run step is called. The output folder is already made by then.
  keyword_list.store({"old"});
  click_start();
  EXPECT_TRUE(std::filesystem::is_directory(output_folder()));
  ASSERT_EQ(window_.boxes.size(), 1u);
  EXPECT_EQ(window_.boxes[0].title, gbk("温馨提示:"));
  EXPECT_EQ(window_.boxes[0].message, gbk("请添加采集关键词！！！"));
  EXPECT_TRUE(window_.boxes[0].buttons.empty());
  EXPECT_EQ(keyword_list.load(), Strings{"old"});
  EXPECT_TRUE(calls_.empty());

  // Also while running: the pause is not reached.
  window_.set_caption(control_names().start_button, gbk("暂停采集"));
  // With the running caption set, a click would normally pause. The keyword check comes first, so
  // no step is called and a second notice is added.
  click_start();
  EXPECT_EQ(window_.boxes.size(), 2u);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(CollectionControlTest, TheInitialValuesGiveTheDefaultSnapshot) {
  window_.set_text(control_names().keyword_box, "a\r\nb");
  click_start();
  // Without fake steps the defaults still fill the snapshot: write files 1, minimum 300 bytes,
  // contact filter 1, 3 groups per article, 300 bytes per group, paragraph mode 1.
  EXPECT_EQ(fields(collector_settings.load()), (Fields{1, 300, 1, 3, 300, 1}));
  EXPECT_EQ(keyword_list.load(), (Strings{"a", "b"}));
  EXPECT_TRUE(window_.boxes.empty());
  EXPECT_EQ(start_caption(), gbk("开始采集"));  // no pool in this build yet
}

TEST_F(CollectionControlTest, ReadsTheControlsWithFullWidthDigits) {
  const auto& names = control_names();
  install_fake_steps();
  window_.set_text(names.keyword_box, "k");
  window_.set_text(names.thread_count_box, gbk("５０"));
  // The leading full-width space and trailing 字 are passed over and the full-width digits read as
  // 120. "abc" in the interval box reads as 0. Unticking write files gives 0, and ticking whole
  // article gives paragraph mode 0.
  window_.set_text(names.min_article_box, gbk("　１２０字"));
  window_.set_text(names.interval_box, "abc");
  window_.set_ticked(names.write_files_box, false);
  window_.set_ticked(names.whole_article_box, true);
  click_start();
  EXPECT_EQ(fields(collector_settings.load()), (Fields{0, 120, 1, 3, 300, 0}));
  ASSERT_FALSE(calls_.empty());
  EXPECT_EQ(calls_[0], "pool 50 0");  // the pool raises the interval itself
}

TEST_F(CollectionControlTest, SplitsTheKeywordBoxAtLineBreaks) {
  struct Case {
    const char* box;
    Strings keywords;
  };
  // Text is split at each "\r\n". An empty line between two others keeps an empty keyword, a
  // trailing break adds none, and a lone break gives one empty keyword. A start click stores the
  // same list.
  const Case cases[] = {
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"\r\n", {""}},
      {"one", {"one"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_keywords(c.box), c.keywords) << c.box;
    window_.set_text(control_names().keyword_box, c.box);
    click_start();
    EXPECT_EQ(keyword_list.load(), c.keywords) << c.box;
  }
  EXPECT_TRUE(window_.boxes.empty());
}

TEST_F(CollectionControlTest, StopBeforeAnyStartSaysNotStarted) {
  install_fake_steps();
  stop_collection(window_);
  EXPECT_EQ(last_box_message(), gbk("任务还未启动！！！"));
  EXPECT_TRUE(calls_.empty());
}

TEST_F(CollectionControlTest, StartPauseResumeStopWalkTheCaptions) {
  install_fake_steps();
  window_.set_text(control_names().keyword_box, "k");
  click_start();
  // The default thread count 50 and interval 10 reach the pool step, then the thread step runs.
  // Its handle 7 becomes collection_thread.
  EXPECT_EQ(calls_, (Strings{"pool 50 10", "thread"}));
  EXPECT_EQ(start_caption(), gbk("暂停采集"));
  EXPECT_EQ(collection_thread, 7);

  // The run-start line, queued for the window thread: stamp in white, then the message.
  window_.run_posted();
  ASSERT_EQ(window_.pieces.size(), 2u);
  // Piece 0 is the stamp and piece 1 is the message.
  EXPECT_EQ(window_.pieces[1].text, gbk("  采集任务初始中............\r\n"));
  EXPECT_EQ(window_.pieces[1].format.colour, 0xFFFFFFu);

  click_start();
  EXPECT_EQ(start_caption(), gbk("恢复采集"));
  click_start();
  EXPECT_EQ(start_caption(), gbk("暂停采集"));
  // With pause failing, the click still calls the pause step but leaves the caption unchanged.
  pause_ok_ = false;
  click_start();
  EXPECT_EQ(start_caption(), gbk("暂停采集"));  // a failed pause changes nothing

  calls_.clear();
  stop_collection(window_);
  // A stop ends the thread by its handle before it stops the pool. A successful terminate puts the
  // caption back to 开始采集.
  EXPECT_EQ(calls_, (Strings{"terminate 7", "stop_pool"}));
  EXPECT_EQ(start_caption(), gbk("开始采集"));
  EXPECT_EQ(last_box_message(), gbk("任务停止成功！！！"));
  // A stop right after a successful one shows the same success notice again, which makes two boxes
  // in all.
  stop_collection(window_);
  EXPECT_EQ(last_box_message(), gbk("任务停止成功！！！"));
  EXPECT_EQ(window_.boxes.size(), 2u);
}

TEST_F(CollectionControlTest, APoolThatCannotStartGivesTheAlarmAndNoLogLine) {
  install_fake_steps();
  pool_ok_ = false;
  window_.set_text(control_names().keyword_box, "k");
  click_start();
  ASSERT_EQ(window_.boxes.size(), 1u);
  // A failed pool start shows the alarm, posts no log line and leaves the caption at 开始采集. The
  // keyword list has already been replaced by then.
  EXPECT_EQ(window_.boxes[0].title, gbk("告警 :"));
  EXPECT_EQ(window_.boxes[0].message, gbk("任务启动失败！！！"));
  EXPECT_EQ(window_.posted_count(), 0u);
  EXPECT_EQ(start_caption(), gbk("开始采集"));
  EXPECT_EQ(keyword_list.load(), Strings{"k"});  // already replaced
}

TEST_F(CollectionControlTest, AThreadThatCannotStartLeavesTheCaptionSilently) {
  install_fake_steps();
  // A thread handle of 0 counts as a failed start and shows no notice. A stop after it treats the
  // task as never started.
  thread_handle_ = 0;
  window_.set_text(control_names().keyword_box, "k");
  click_start();
  EXPECT_TRUE(window_.boxes.empty());
  EXPECT_EQ(start_caption(), gbk("开始采集"));
  stop_collection(window_);
  EXPECT_EQ(last_box_message(), gbk("任务还未启动！！！"));
}

// A build without the step that ends the collection thread passes over it: the stop succeeds,
// and the next start begins a run at once.
TEST_F(CollectionControlTest, AStopWithNoTerminateStepSucceeds) {
  install_fake_steps();
  run_steps().force_terminate_thread = nullptr;
  thread_running_ = true;  // never asked: the caption is not "正在停止"
  window_.set_text(control_names().keyword_box, "k");
  click_start();
  calls_.clear();
  stop_collection(window_);
  // Without a terminate step only the pool is stopped. The stop reports success without asking
  // whether the thread runs, so the next start goes ahead.
  EXPECT_EQ(calls_, Strings{"stop_pool"});
  EXPECT_EQ(start_caption(), gbk("开始采集"));
  EXPECT_EQ(last_box_message(), gbk("任务停止成功！！！"));

  calls_.clear();
  click_start();
  EXPECT_EQ(calls_, (Strings{"pool 50 10", "thread"}));
  EXPECT_EQ(start_caption(), gbk("暂停采集"));
}

// A collection thread that has not ended within the stop's wait: the pool is stopped all the
// same, the notice says the run is still stopping, and no new run starts beside the old one.
TEST_F(CollectionControlTest, AStopWhoseThreadRunsOnSaysSoAndHoldsTheNextStart) {
  install_fake_steps();
  window_.set_text(control_names().keyword_box, "k");
  click_start();
  calls_.clear();
  // A failed terminate while the thread reports running stands for a thread still alive after the
  // stop's wait.
  terminate_ok_ = false;
  thread_running_ = true;
  stop_collection(window_);
  EXPECT_EQ(calls_, (Strings{"terminate 7", "stop_pool"}));
  EXPECT_EQ(start_caption(), gbk("正在停止"));
  EXPECT_EQ(last_box_message(), gbk("任务正在停止，请稍候！！！"));

  calls_.clear();
  click_start();  // refused while the thread runs
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(start_caption(), gbk("正在停止"));
  EXPECT_EQ(last_box_message(), gbk("任务正在停止，请稍候！！！"));
  // The refused start shows the stopping notice again, as a second box.
  EXPECT_EQ(window_.boxes.size(), 2u);

  thread_running_ = false;  // the thread has ended since
  click_start();
  EXPECT_EQ(calls_, (Strings{"pool 50 10", "thread"}));
  EXPECT_EQ(start_caption(), gbk("暂停采集"));
}

TEST_F(CollectionControlTest, AStopAgainFinishesAStopThatWasStillGoing) {
  struct Case {
    const char* name;
    bool ended_now;
    const char* caption;
    const char* message;
  };
  const Case cases[] = {
      {"the thread has ended since", true, "开始采集", "任务停止成功！！！"},
      {"the thread still runs", false, "正在停止", "任务正在停止，请稍候！！！"},
  };
  for (const Case& c : cases) {
    install_fake_steps();
    window_.set_text(control_names().keyword_box, "k");
    // Each case reuses the same window, so the caption is put back to 开始采集 before its start click.
    // install_fake_steps reinstalls the lambdas.
    window_.set_caption(control_names().start_button, gbk("开始采集"));
    click_start();
    terminate_ok_ = false;
    stop_collection(window_);
    ASSERT_EQ(start_caption(), gbk("正在停止")) << c.name;
    calls_.clear();
    // The second stop asks terminate again, and its answer alone settles the outcome: true
    // finishes with success, false keeps 正在停止 and the stopping notice.
    terminate_ok_ = c.ended_now;
    stop_collection(window_);
    EXPECT_EQ(calls_, (Strings{"terminate 7", "stop_pool"})) << c.name;
    EXPECT_EQ(start_caption(), gbk(c.caption)) << c.name;
    EXPECT_EQ(last_box_message(), gbk(c.message)) << c.name;
  }
}

TEST_F(CollectionControlTest, ClosingStopsThePoolThenTheThreadWithoutANotice) {
  install_fake_steps();
  // Closing before any start stops only the pool, because there is no thread to end. No box is
  // shown in either case.
  stop_all_on_close(window_);
  EXPECT_EQ(calls_, Strings{"stop_pool"});  // no thread to end before any start

  window_.set_text(control_names().keyword_box, "k");
  click_start();
  calls_.clear();
  stop_all_on_close(window_);
  // Closing reverses a stop's order: the pool is stopped first, then the thread.
  EXPECT_EQ(calls_, (Strings{"stop_pool", "terminate 7"}));
  EXPECT_TRUE(window_.boxes.empty());
}

}  // namespace
}  // namespace quill::collector
