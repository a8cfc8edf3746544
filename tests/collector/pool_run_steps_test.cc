#include "collector/pool_run_steps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "collector/article_task_hooks.h"
#include "collector/collection_control.h"
#include "collector/globals.h"
#include "collector/log_writer.h"
#include "collector/pool_control.h"
#include "collector/program.h"
#include "collector/text/text_ops.h"
#include "fake_window.h"
#include "output_fixture.h"
#include "platform/gbk.h"
#include "sample_web_pages.h"
#include "test_web_server.h"

namespace quill::collector {
namespace {

using platform::gbk;
using sample_web::ArticleKind;

// The window's buttons on the real worker pool, with page tasks posted by the test in place
// of the collection thread.
class PoolRunStepsTest : public OutputFolderTest {
 protected:
  void SetUp() override {
    init_program_variables();
    OutputFolderTest::SetUp();
    run_steps() = {};
    install_pool_run_steps();
    run_steps().create_collection_thread = [] { return 1; };
    run_steps().force_terminate_thread = [](int32_t) { return true; };
    reset_article_task_hooks();
    set_main_log_box({&window_, control_names().log_box});
    const ControlNames& names = control_names();
    window_.set_text(names.keyword_box, "kw");
    window_.set_text(names.thread_count_box, "4");
    server_.serve("/a.html", sample_web::article_page(3, 1, ArticleKind::kGood, false));
    server_.start();
  }
  void TearDown() override {
    free_worker_pool();  // stops the manager and waits for the workers
    set_main_log_box({});
    run_steps() = {};
    OutputFolderTest::TearDown();
  }

  void click_start() { start_pause_or_resume(window_); }
  std::string caption() { return window_.caption(control_names().start_button); }

  // Waits (generously: only a hang fails) until `done` holds.
  template <typename Done>
  bool wait_until(Done done) {
    for (int i = 0; i < 1000 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  }

  FakeWindow window_;
  test::TestWebServer server_;
};

TEST_F(PoolRunStepsTest, StartRunsPostedPageTasksIntoWholeArticleFiles) {
  window_.set_ticked(control_names().whole_article_box, true);
  click_start();
  EXPECT_EQ(caption(), gbk("暂停采集"));
  EXPECT_GT(pool_start_result, 0);

  ASSERT_TRUE(add_pool_task(1, 2, server_.url("/a.html"), true));
  ASSERT_TRUE(wait_until([&] { return article_counter == 1; }));
  EXPECT_EQ(files(), (std::map<std::string, std::string>{
                         {"0.txt", sample_web::expected_article_text(3, 1, ArticleKind::kGood)}}));

  stop_collection(window_);
  EXPECT_EQ(caption(), gbk("开始采集"));
  EXPECT_FALSE(stop_pool());  // the manager is already gone
  // After the stop no task runs; it waits for the next start.
  ASSERT_TRUE(add_pool_task(1, 2, server_.url("/a.html") + "?again", true));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(get_pending_task_count(), 1);
  click_start();
  EXPECT_TRUE(wait_until([&] { return article_counter == 2; }));
}

TEST_F(PoolRunStepsTest, ParagraphModeRecombinesOnThePool) {
  const ControlNames& names = control_names();
  window_.set_text(names.groups_box, "1");
  window_.set_text(names.group_bytes_box, "0");  // one paragraph a group and an article
  click_start();
  ASSERT_TRUE(add_pool_task(1, 2, server_.url("/a.html"), true));
  // The counter moves before the file is written; both happen under the lock.
  ASSERT_TRUE(wait_until([&] {
    std::scoped_lock lock(recombination_lock);
    return combined_counter == 3;
  }));

  // Four paragraphs arrive in any order: three close an article each, the last waits.
  const std::string expected = sample_web::expected_article_text(3, 1, ArticleKind::kGood);
  std::set<std::string> paragraphs;
  for (const auto& [name, bytes] : files()) {
    ASSERT_TRUE(bytes.starts_with("<p>") && bytes.ends_with("</p>")) << name;
    paragraphs.insert(bytes.substr(3, bytes.size() - 7));
  }
  {
    std::scoped_lock lock(recombination_lock);
    paragraphs.insert(paragraph_group.substr(3));
  }
  std::set<std::string> lines;
  for (const std::string& line : split_text_on(expected, "\r\n")) lines.insert(line);
  EXPECT_EQ(paragraphs, lines);
}

TEST_F(PoolRunStepsTest, PauseHoldsTheManagerAndResumeReleasesIt) {
  window_.set_ticked(control_names().whole_article_box, true);
  click_start();
  click_start();
  EXPECT_EQ(caption(), gbk("恢复采集"));
  // A manager caught mid-cycle reaches its hold at the top of the next one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(add_pool_task(1, 2, server_.url("/a.html"), true));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(get_pending_task_count(), 1);
  click_start();
  EXPECT_EQ(caption(), gbk("暂停采集"));
  EXPECT_TRUE(wait_until([&] { return article_counter == 1; }));

  stop_all_on_close(window_);
  EXPECT_FALSE(stop_pool());
}

TEST_F(PoolRunStepsTest, AFailedPoolStartShowsTheAlarm) {
  window_.set_text(control_names().thread_count_box, "0");
  click_start();
  EXPECT_EQ(caption(), gbk("开始采集"));
  ASSERT_FALSE(window_.boxes.empty());
  EXPECT_EQ(window_.boxes.back().title, gbk("告警 :"));
  EXPECT_EQ(window_.boxes.back().message, gbk("任务启动失败！！！"));
}

}  // namespace
}  // namespace quill::collector
