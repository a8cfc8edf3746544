// Whole runs in the program's window (Qt, offscreen) against the sample web: keywords in,
// numbered files and log lines out, with pause, resume, stop and a second start.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "collector/article_output.h"
#include "collector/collection_control.h"
#include "collector/collection_thread.h"
#include "collector/collection_thread_handles.h"
#include "collector/globals.h"
#include "collector/link_harvesting.h"
#include "collector/log_writer.h"
#include "collector/main_window.h"
#include "collector/pool_control.h"
#include "collector/program.h"
#include "collector/window_layout.h"
#include "platform/gbk.h"
#include "platform/http_client.h"
#include "platform/ui/qt_ui_kit.h"
#include "platform/ui/qt_window.h"
#include "sample_web.h"

// Fontconfig keeps caches that LeakSanitizer reports as lost when the process ends; they are
// the library's, made once per process, and not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace quill::collector {
namespace {

using platform::gbk;
using platform::ui::MessageBoxRequest;
using platform::ui::QtWindow;

QApplication& test_app() {
  static int argc = 1;
  static char name[] = "e2e_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// The program's globals are built once for the process and freed before its static teardown,
// as the exit routine does.
class ProgramEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { free_worker_pool(); }
};
const auto* const kProgramEnvironment = ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);

class WindowRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_app();
    static bool started = [] {
      init_all_variables();
      return true;
    }();
    (void)started;
    folder_ = (std::filesystem::temp_directory_path() /
               ("quill-e2e-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                  .string() +
              "/";
    std::filesystem::remove_all(folder_);
    set_output_folder(folder_);
    saved_pacing_ = collection_pacing();
    collection_pacing() = CollectionPacing{2, 50, 0, 0, 0, 0, 100};
    harvest_pacing() = HarvestPacing{0, 0};
    platform::ui::set_message_box_answerer([this](const MessageBoxRequest& request) {
      std::scoped_lock lock(mu_);
      notices_.push_back(platform::gbk_to_utf8(request.message));
      return 0;
    });
    kit_ = platform::ui::make_qt_ui_kit();
    std::unique_ptr<platform::ui::Window> window =
        kit_->load_window(main_window_layout(), main_window_handlers());
    window_.reset(dynamic_cast<QtWindow*>(window.release()));
    ASSERT_NE(window_, nullptr);
    set_main_log_box({window_.get(), control_names().log_box});
  }

  void TearDown() override {
    if (window_) window_->fire_will_be_destroyed();
    if (worker_pool) {
      worker_pool->clear_pending_tasks();
      worker_pool->wait_for_workers(std::chrono::seconds(30));
    }
    set_main_log_box({});
    window_.reset();
    kit_.reset();
    platform::ui::set_message_box_answerer(nullptr);
    collection_pacing() = saved_pacing_;
    harvest_pacing() = HarvestPacing{};
    set_search_host("www.baidu.com");
    platform::set_extra_ca_file("");
    set_output_folder("");
    std::filesystem::remove_all(folder_);
  }

  void use(const sample_web::SampleWeb& web) {
    set_search_host(web.search_host());
    platform::set_extra_ca_file(web.ca_file());
  }
  void click(const std::string& control) {
    qobject_cast<QAbstractButton*>(window_->widget(control))->click();
  }
  std::string caption() {
    return platform::gbk_to_utf8(window_->caption(control_names().start_button));
  }
  std::string log_text() { return platform::gbk_to_utf8(window_->text(control_names().log_box)); }

  // Runs the window's events until `done` holds; fails after a generous bound that only a
  // hang reaches.
  void run_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the run did not get there";
      QApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    QApplication::processEvents();
  }

  std::vector<std::string> files() {
    std::vector<std::string> contents;
    if (!std::filesystem::exists(folder_)) return contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      contents.push_back(bytes.str());
    }
    std::sort(contents.begin(), contents.end());
    return contents;
  }
  bool pool_idle() {
    return worker_pool->get_pool_status().pending == 0 && worker_pool->live_worker_count() == 0;
  }
  std::vector<std::string> notices() {
    std::scoped_lock lock(mu_);
    return notices_;
  }

  std::string folder_;
  CollectionPacing saved_pacing_;
  std::unique_ptr<platform::ui::UiKit> kit_;
  std::unique_ptr<QtWindow> window_;
  std::mutex mu_;
  std::vector<std::string> notices_;
};

TEST_F(WindowRunTest, TwoKeywordsInWholeArticleModeWriteEveryArticle) {
  sample_web::SampleWeb web;
  use(web);
  const ControlNames& names = control_names();
  window_->set_ticked(names.whole_article_box, true);
  window_->set_text(names.keyword_box, gbk("新闻\r\n体育"));
  click(names.start_button);
  EXPECT_EQ(caption(), "暂停采集");

  // Each keyword posts every link again; a link still pending from the first keyword is
  // posted only once, so an article is written once or twice.
  std::vector<std::string> expected = web.expected_articles();
  std::sort(expected.begin(), expected.end());
  run_until([&] { return !thread_is_running(collection_thread) && pool_idle(); });
  std::vector<std::string> written = files();
  EXPECT_GE(written.size(), expected.size());
  EXPECT_LE(written.size(), 2 * expected.size());
  written.erase(std::unique(written.begin(), written.end()), written.end());
  EXPECT_EQ(written, expected);
  const std::string log = log_text();
  EXPECT_NE(log.find("  采集任务初始中............"), std::string::npos);
  EXPECT_NE(log.find("已采集链接：7／采集关键字：新闻／1"), std::string::npos);
  EXPECT_NE(log.find("关键字：新闻采集完毕~~~~~"), std::string::npos);
  EXPECT_NE(log.find("关键字：体育采集完毕~~~~~"), std::string::npos);
  EXPECT_NE(log.find("已采集文章:" + std::to_string(article_counter.load())), std::string::npos);
  EXPECT_EQ(caption(), "暂停采集");  // a run that ends on its own leaves the caption
}

TEST_F(WindowRunTest, ParagraphModeWritesCombinedArticles) {
  sample_web::SampleWeb web;
  use(web);
  window_->set_text(control_names().keyword_box, gbk("k"));
  click(control_names().start_button);
  run_until([&] { return !thread_is_running(collection_thread) && pool_idle(); });
  const std::vector<std::string> written = files();
  // 8 good articles of 4 paragraphs of about 180 bytes: groups of two, articles of three.
  ASSERT_GE(written.size(), 4u);
  for (const std::string& text : written) {
    EXPECT_EQ(text.rfind("<p>", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 4), "</p>");
    EXPECT_EQ(text.find("\r\n"), std::string::npos);
  }
  EXPECT_NE(log_text().find("已组合文章:"), std::string::npos);
}

TEST_F(WindowRunTest, PauseResumeStopAndASecondStart) {
  sample_web::SampleWeb web;
  use(web);
  const ControlNames& names = control_names();
  window_->set_ticked(names.whole_article_box, true);
  window_->set_text(names.keyword_box, gbk("a"));

  collection_pacing().keyword_wait_ms = 60'000;  // the thread stays until stopped
  click(names.start_button);
  click(names.start_button);
  EXPECT_EQ(caption(), "恢复采集");
  // Paused: the links are posted, but no worker starts.
  run_until([&] { return worker_pool->get_pool_status().pending >= 14; });
  const std::size_t written_while_paused = files().size();
  click(names.start_button);
  EXPECT_EQ(caption(), "暂停采集");
  // Every article written and the keyword walked: the thread now sits in its keyword wait.
  run_until([&] {
    return files().size() >= web.expected_articles().size() &&
           log_text().find("关键字：a采集完毕~~~~~") != std::string::npos;
  });
  EXPECT_EQ(written_while_paused, 0u);

  const std::int32_t first_thread = collection_thread;
  click(names.stop_button);
  EXPECT_EQ(notices().back(), "任务停止成功！！！");
  EXPECT_EQ(caption(), "开始采集");
  EXPECT_FALSE(thread_is_running(first_thread));
  const std::string log_after_stop = log_text();
  worker_pool->wait_for_workers(std::chrono::seconds(30));

  // A second start collects again with a new thread.
  collection_pacing().keyword_wait_ms = 50;
  click(names.start_button);
  EXPECT_EQ(caption(), "暂停采集");
  EXPECT_NE(collection_thread, first_thread);
  run_until([&] { return !thread_is_running(collection_thread) && pool_idle(); });
  EXPECT_EQ(files().size(), 2 * web.expected_articles().size());
  EXPECT_NE(log_after_stop.find("关键字：a采集完毕~~~~~"), std::string::npos);
}

// Silent, endless, resetting, looping and file:// redirecting servers, a 50 MB page, binary
// and broken UTF-8 pages, tags nested 20,000 deep, a start page of 10,000 links: the run ends
// with every good site's articles written.
TEST_F(WindowRunTest, ARunSurvivesHostileSites) {
  sample_web::SampleWebOptions options;
  options.hostile = true;
  sample_web::SampleWeb web(options);
  use(web);
  window_->set_ticked(control_names().whole_article_box, true);
  window_->set_text(control_names().keyword_box, gbk("k"));
  collection_pacing().result_pages = 1;
  click(control_names().start_button);
  run_until([&] { return !thread_is_running(collection_thread) && pool_idle(); });
  std::vector<std::string> expected = web.expected_articles();
  std::sort(expected.begin(), expected.end());
  const std::vector<std::string> written = files();
  EXPECT_TRUE(std::includes(written.begin(), written.end(), expected.begin(), expected.end()));
  // Besides them at most the article of broken UTF-8, its bad bytes turned into "?".
  EXPECT_LE(written.size(), expected.size() + 1);
}

TEST_F(WindowRunTest, ClosingTheWindowMidRunEndsTheThreadPromptly) {
  sample_web::SampleWebOptions options;
  options.hostile = true;
  sample_web::SampleWeb web(options);
  use(web);
  window_->set_text(control_names().keyword_box, gbk("k"));
  click(control_names().start_button);
  run_until([&] { return !web.page_requests().empty() || files().size() > 0; });
  const std::int32_t thread = collection_thread;
  window_->fire_will_be_destroyed();
  EXPECT_FALSE(thread_is_running(thread));
}

}  // namespace
}  // namespace quill::collector
