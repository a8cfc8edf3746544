#include "collector/pool_run_steps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "collector/article_task_hooks.h"
#include "collector/collection_control.h"
#include "collector/collection_thread.h"
#include "collector/collection_thread_handles.h"
#include "collector/globals.h"
#include "collector/link_harvesting_support.h"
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

// A start writes the settings while workers of the stopped run are still inside their tasks
// and read them afterwards: each task must take the settings whole, without a data race
// (the ThreadSanitizer build reports one otherwise).
TEST_F(PoolRunStepsTest, AStartWhileWorkersOfTheLastRunStillRunTheirTasks) {
  constexpr int kTasks = 3;
  std::atomic<int> requests{0};
  test::TestWebServer slow_server;
  const std::string page = sample_web::article_page(3, 1, ArticleKind::kGood, false);
  slow_server.routes().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    // Not synchronised with the test thread: the workers read the settings after this answer
    // with nothing ordering that read after the new start's write.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    res.set_content(page, "text/html");
  });
  slow_server.start();
  window_.set_ticked(control_names().whole_article_box, true);
  click_start();
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(add_pool_task(1, 2, slow_server.url("/slow?" + std::to_string(i)), true));
  }
  ASSERT_TRUE(wait_until([&] { return requests == kTasks; }));

  stop_collection(window_);  // the workers are still fetching
  click_start();
  EXPECT_EQ(caption(), gbk("暂停采集"));
  ASSERT_TRUE(wait_until([&] { return article_counter == kTasks; }));
  EXPECT_EQ(files().size(), static_cast<size_t>(kTasks));
}

TEST_F(PoolRunStepsTest, AFailedPoolStartShowsTheAlarm) {
  window_.set_text(control_names().thread_count_box, "0");
  click_start();
  EXPECT_EQ(caption(), gbk("开始采集"));
  ASSERT_FALSE(window_.boxes.empty());
  EXPECT_EQ(window_.boxes.back().title, gbk("告警 :"));
  EXPECT_EQ(window_.boxes.back().message, gbk("任务启动失败！！！"));
}

// The program's real collection thread, wired to the window's steps by the same call as at
// start-up, and held inside its first search request by a wait that no stop request ends (as
// a transfer stuck past the stop's wait would be) until the test lets it go. Once let go,
// every request finds a site (where nothing listens) with one article link.
class HeldCollectionThreadTest : public PoolRunStepsTest {
 protected:
  void SetUp() override {
    PoolRunStepsTest::SetUp();
    saved_pacing_ = collection_pacing();
    collection_pacing() = CollectionPacing{1, 0, 0, 0, 0, 0, 1};
    reset_collection_hooks();
    install_collection_thread();
    support::set_http_get([this](const std::string& url, int) {
      std::unique_lock lock(mu_);
      ++requests_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      return url.starts_with("https://")
                 ? std::string(
                       "<a style=\"text-decoration:none;\">127.0.0.1:1&nbsp;</a>"
                       "<div class=\"c-tools\"></div>")
                 : std::string("<a href=\"/1.html\">");
    });
  }
  void TearDown() override {
    release();
    if (collection_thread > 0) force_terminate_thread(collection_thread);
    support::set_http_get(nullptr);
    collection_pacing() = saved_pacing_;
    PoolRunStepsTest::TearDown();
  }

  void wait_until_held() {
    std::unique_lock lock(mu_);
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(60), [this] { return requests_; }));
  }
  void release() {
    {
      std::scoped_lock lock(mu_);
      released_ = true;
    }
    changed_.notify_all();
  }
  // After it is let go, the stopped thread ends without posting anything.
  void release_and_expect_a_silent_end() {
    release();
    ASSERT_TRUE(wait_until([] { return !thread_is_running(collection_thread); }));
    EXPECT_EQ(get_pending_task_count(), 0);
  }

  CollectionPacing saved_pacing_;
  std::mutex mu_;
  std::condition_variable changed_;
  int requests_ = 0;       // guarded by mu_
  bool released_ = false;  // guarded by mu_
};

TEST_F(HeldCollectionThreadTest, AStopThatCannotEndTheThreadSaysSoAndNoSecondRunStarts) {
  click_start();
  const int32_t first_run = pool_start_result;
  const int32_t first_thread = collection_thread;
  wait_until_held();

  stop_collection(window_);
  EXPECT_TRUE(thread_is_running(first_thread));
  EXPECT_EQ(caption(), gbk("正在停止"));
  ASSERT_FALSE(window_.boxes.empty());
  EXPECT_EQ(window_.boxes.back().message, gbk("任务正在停止，请稍候！！！"));
  EXPECT_FALSE(stop_pool());  // the manager has ended all the same

  click_start();  // refused: no manager beside the old run's thread
  EXPECT_EQ(window_.boxes.back().message, gbk("任务正在停止，请稍候！！！"));
  EXPECT_EQ(caption(), gbk("正在停止"));
  EXPECT_EQ(pool_start_result, first_run);
  EXPECT_EQ(collection_thread, first_thread);

  release_and_expect_a_silent_end();
  click_start();
  EXPECT_EQ(caption(), gbk("暂停采集"));
  EXPECT_GT(pool_start_result, first_run);
  EXPECT_NE(collection_thread, first_thread);
}

TEST_F(HeldCollectionThreadTest, ClosingTheWindowEndsThePoolWhileTheThreadIsHeld) {
  click_start();
  wait_until_held();
  stop_all_on_close(window_);  // returns after the stop's wait
  EXPECT_TRUE(thread_is_running(collection_thread));
  EXPECT_FALSE(stop_pool());  // no manager is left to start workers
  EXPECT_TRUE(window_.boxes.empty());
  release_and_expect_a_silent_end();
}

}  // namespace
}  // namespace quill::collector
