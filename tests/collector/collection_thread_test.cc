/*
 * Runs the collection thread's keyword walk against a fake web. The fixture routes the support
 * HTTP getter to read(), which serves search result pages by their pn offset and sites by address.
 * It also replaces the collection hooks that post tasks, count pending tasks, log lines and supply
 * keywords. Pacing is cut to zero waits, so whole walks finish at once. The stop tests start the
 * real thread through create_thread and check that it ends wherever it waits and posts and logs
 * nothing afterwards.
 */
#include "collector/collection_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "collector/collection_thread_handles.h"
#include "collector/link_harvesting.h"
#include "collector/link_harvesting_support.h"
#include "platform/gbk.h"
#include "platform/thread_stop.h"

namespace quill::collector {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Wraps each address in the markup the result-address extractor cuts on, after a link whose href
// the extractor does not use.
std::string result_page(const std::vector<std::string>& addresses) {
  std::string page = "<html><body>";
  for (const std::string& address : addresses) {
    page += "<a href=\"x\" style=\"text-decoration:none;\">" + address +
            "&nbsp;</a><div class=\"c-tools\" data=1></div>";
  }
  return page + "</body></html>";
}

struct Post {
  int type;
  int tag;
  std::string text;
  bool unique;
  bool operator==(const Post&) const = default;
};

// A fake web, pool and log behind the collection thread's hooks.
class CollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_pacing_ = collection_pacing();
    saved_harvest_ = harvest_pacing();
    // All waits are zero and the back-pressure step is 1 ms, so a keyword walk finishes at once.
    // The page count stays at the 50 search requests per keyword that the tests count.
    collection_pacing() = CollectionPacing{kResultPagesPerKeyword, 0, 0, 0, 0, 0, 1};
    harvest_pacing() = HarvestPacing{0, 0};
    set_search_host("search.test:8443");
    support::set_http_get(
        [this](const std::string& url, int timeout) { return read(url, timeout); });
    CollectionHooks& hooks = collection_hooks();
    // Each post adds one to pending_, so without a script the pending count only grows during a
    // test.
    hooks.add_task = [this](int type, int tag, const std::string& text, bool unique) {
      std::scoped_lock lock(mu_);
      posts_.push_back({type, tag, text, unique});
      ++pending_;
      return true;
    };
    hooks.pending_count = [this] {
      std::scoped_lock lock(mu_);
      ++pending_reads_;
      // Scripted counts are used first, one per read, so a test can set the exact sequence the
      // back-pressure loop sees. Once they run out, the live count answers.
      if (!scripted_pending_.empty()) {
        const int value = scripted_pending_.front();
        scripted_pending_.pop_front();
        return value;
      }
      return pending_;
    };
    hooks.log = [this](const std::string& message, std::optional<std::uint32_t> colour) {
      std::scoped_lock lock(mu_);
      // Lines are kept as UTF-8 so expectations can be plain literals. The colour is kept as well,
      // with nullopt for the default.
      logs_.emplace_back(platform::gbk_to_utf8(message), colour);
    };
    hooks.keywords = [this] { return keywords_; };
  }

  void TearDown() override {
    support::set_http_get(nullptr);
    reset_collection_hooks();
    collection_pacing() = saved_pacing_;
    harvest_pacing() = saved_harvest_;
    set_search_host("www.baidu.com");
  }

  std::string read(const std::string& url, int timeout) {
    {
      std::scoped_lock lock(mu_);
      requests_.push_back(url);
      timeouts_[url] = timeout;
    }
    // on_request_ runs outside the lock, so a hook that blocks until a stop does not hold mu_
    // against the test thread's checks.
    if (on_request_) on_request_(url);
    std::scoped_lock lock(mu_);
    // HTTPS requests are search pages, picked by the text between "&pn=" and the next '&'; for
    // example "...&pn=150&rn=50" gives "150". Any other request is looked up as a site address. A
    // miss returns an empty page.
    if (url.rfind("https://", 0) == 0) {
      const std::size_t pn = url.find("&pn=");
      const std::string offset = url.substr(pn + 4, url.find('&', pn + 1) - pn - 4);
      const auto it = search_pages_.find(offset);
      return it == search_pages_.end() ? std::string() : it->second;
    }
    const auto it = sites_.find(url);
    return it == sites_.end() ? std::string() : it->second;
  }

  std::vector<std::string> search_requests() {
    std::scoped_lock lock(mu_);
    std::vector<std::string> out;
    for (const std::string& url : requests_) {
      if (url.rfind("https://", 0) == 0) out.push_back(url);
    }
    return out;
  }
  std::vector<std::string> site_requests() {
    std::scoped_lock lock(mu_);
    std::vector<std::string> out;
    for (const std::string& url : requests_) {
      if (url.rfind("http://", 0) == 0) out.push_back(url);
    }
    return out;
  }
  std::vector<std::string> log_texts() {
    std::scoped_lock lock(mu_);
    std::vector<std::string> out;
    for (const auto& [text, colour] : logs_) out.push_back(text);
    return out;
  }

  std::mutex mu_;
  std::vector<std::string> requests_;
  std::map<std::string, int> timeouts_;
  std::map<std::string, std::string> search_pages_;  // by "pn" value
  std::map<std::string, std::string> sites_;         // by address
  std::function<void(const std::string&)> on_request_;
  std::vector<Post> posts_;
  std::vector<std::pair<std::string, std::optional<std::uint32_t>>> logs_;
  std::deque<int> scripted_pending_;
  int pending_ = 0;
  int pending_reads_ = 0;
  std::vector<std::string> keywords_;
  CollectionPacing saved_pacing_;
  HarvestPacing saved_harvest_;
};

// Every other test shortens the waits; these are the program's own.
TEST(CollectionPacingTest, DefaultWaits) {
  const CollectionPacing& pacing = collection_pacing();
  EXPECT_EQ(pacing.result_pages, 50);
  EXPECT_EQ(pacing.keyword_wait_ms, 2000);
  EXPECT_EQ(pacing.address_wait_ms, 10);
  EXPECT_EQ(pacing.link_wait_ms, 5);
  EXPECT_EQ(pacing.site_wait_ms, 5);
  EXPECT_EQ(pacing.page_wait_ms, 5);
  EXPECT_EQ(pacing.back_pressure_step_ms, 1000);
  const HarvestPacing& harvest = harvest_pacing();
  EXPECT_EQ(harvest.attribute_wait_ms, 10);
  EXPECT_EQ(harvest.match_wait_ms, 5);
}

TEST_F(CollectionTest, SearchRequestsWalkTheOffsetsWithTheKeywordEncoded) {
  collect_keyword(platform::gbk("a b&c#d%e+f=g/~-_.新闻"));
  std::vector<std::string> expected;
  // Page 1 uses offset 0 and each later page uses page*50, so the offsets run 0, 100, 150 … 2500
  // and 50 is never used. The keyword is percent-encoded as UTF-8 with ~-_. left as they are.
  for (int page = 1; page <= 50; ++page) {
    expected.push_back(
        "https://search.test:8443/s?wd=a%20b%26c%23d%25e%2Bf%3Dg%2F~-_.%E6%96%B0%E9%97%BB"
        "&pn=" +
        std::to_string(page == 1 ? 0 : page * 50) + "&rn=50");
  }
  EXPECT_THAT(search_requests(), ElementsAreArray(expected));
  // The first search request is made with the timeout argument 10.
  EXPECT_EQ(timeouts_[expected[0]], 10);
  EXPECT_THAT(log_texts(), ElementsAre("关键字：a b&c#d%e+f=g/~-_.新闻采集完毕~~~~~"));
}

TEST_F(CollectionTest, AnEmptyKeywordIsStillSearched) {
  collect_keyword("");
  const std::vector<std::string> requests = search_requests();
  // An empty keyword still gets all 50 requests, each with an empty wd.
  ASSERT_EQ(requests.size(), 50u);
  EXPECT_EQ(requests[0], "https://search.test:8443/s?wd=&pn=0&rn=50");
  EXPECT_THAT(log_texts(), ElementsAre("关键字：采集完毕~~~~~"));
}

TEST_F(CollectionTest, ResultAddressesAreCutLimitedAndReadAsUtf8) {
  const std::string site49 = std::string(40, 'a') + ".test:1234";  // 50 bytes
  const std::string site48 = std::string(38, 'b') + ".test:1234";  // 48 bytes
  search_pages_["0"] =
      result_page({"s1.test/news/a", site49, site48 + "/", "s1.test", "中文.test/x"}) +
      // the markers heed letter case
      "style=\"TEXT-DECORATION:none;\">s9.test&nbsp;</a><div class=\"c-tools\"";
  // The 50-byte site is dropped and the 48-byte one kept. Everything from the first '/' is cut, a
  // repeated s1.test stays in the list, the UTF-8 name comes back GBK-encoded, and the upper-case
  // marker entry is not matched.
  EXPECT_THAT(fetch_result_domains("k", 0),
              ElementsAre("s1.test", site48, "s1.test", platform::gbk("中文.test")));
  // No page is served at offset 100, so the list is empty.
  EXPECT_THAT(fetch_result_domains("k", 100), IsEmpty());
}

TEST_F(CollectionTest, SitesArePostedOncePerPageAndAgainOnLaterPages) {
  search_pages_["0"] = result_page({"s1.test/a", "s1.test/b", "s2.test"});
  search_pages_["150"] = result_page({"s1.test"});
  sites_["http://s1.test"] = R"(<a href="/1.html"></a><a href="/2.htm"></a><img src="/i.jpg">)";
  sites_["http://s2.test"] = "<p>no links</p>";
  collect_keyword(platform::gbk("词"));

  // s1.test is listed twice on the first page but read once there; offset 150 is page 3 and reads
  // it again. The ／1 and ／3 in the log are those page numbers, and 2 is the links posted for that
  // page.
  EXPECT_THAT(site_requests(), ElementsAre("http://s1.test", "http://s2.test", "http://s1.test"));
  // Site reads use the timeout argument 6.
  EXPECT_EQ(timeouts_["http://s1.test"], 6);
  const Post first{1, 2, "http://s1.test/1.html", true};
  const Post second{1, 2, "http://s1.test/2.htm", true};
  // The .html and .htm links are posted as absolute addresses with type 1 and tag 2. The image is
  // not posted.
  EXPECT_THAT(posts_, ElementsAre(first, second, first, second));
  EXPECT_THAT(log_texts(),
              ElementsAre("已采集链接：2／采集关键字：词／1", "已采集链接：2／采集关键字：词／3",
                          "关键字：词采集完毕~~~~~"));
  EXPECT_EQ(logs_[0].second, std::nullopt);  // the default message colour
}

TEST_F(CollectionTest, ExclusionsDropSiteNames) {
  search_pages_["0"] = result_page({"s1.test", "bad.test", "s2.test"});
  // With the exclusion lines "bad" and "s2", both bad.test and s2.test are skipped, so only
  // s1.test is read.
  collect_keyword_pages("k", 1, false, "bad\r\ns2");
  EXPECT_THAT(site_requests(), ElementsAre("http://s1.test"));
}

TEST_F(CollectionTest, AnyOtherSearchServiceOnlyWaits) {
  // Service 2 makes no request at all but still logs the keyword as done.
  collect_keyword_pages("k", 2);
  EXPECT_THAT(requests_, IsEmpty());
  EXPECT_THAT(log_texts(), ElementsAre("关键字：k采集完毕~~~~~"));
}

TEST_F(CollectionTest, PatternModeFollowsEachLinkOneLevelDeeper) {
  sites_["http://s.test"] = R"(<a href="/a.html">A</a> <a href="http://s.test/b.htm" class=x>B</a>)"
                            R"(<a href="http://other.test/o.html">O</a><a href=/list>L</a>)";
  sites_["http://s.test/a.html"] = R"(<a href='/c.html'>C</a><A HREF="/a.html">)";
  // Only the same-site .html and .htm hrefs are kept and made absolute. The other host's link and
  // /list are dropped.
  EXPECT_THAT(collect_href_values("http://s.test"),
              ElementsAre("http://s.test/a.html", "http://s.test/b.htm"));
  // The regex walk lists a link found on the start page without its scheme. It reads that link's
  // page and adds c.html from it. The upper-case repeat of /a.html adds nothing.
  EXPECT_THAT(extract_links_by_regex("http://s.test"),
              ElementsAre("s.test/a.html", "http://s.test/c.html", "s.test/b.htm"));
  sites_.clear();
  // With no pages served, the regex walk returns nothing.
  EXPECT_THAT(extract_links_by_regex("http://s.test"), IsEmpty());
}

TEST_F(CollectionTest, PatternModeOfTheCollector) {
  search_pages_["0"] = result_page({"s.test"});
  sites_["http://s.test"] = R"(<a href="/a.html">A</a>)";
  collect_keyword_pages("k", 1, true);
  // In pattern mode the posted address is the regex form, without the scheme.
  EXPECT_THAT(posts_, ElementsAre(Post{1, 2, "s.test/a.html", true}));
}

struct BackPressureCase {
  std::vector<int> pending;  // the counts read after the site, in order
  int notices;
  int reads;
};

TEST_F(CollectionTest, BackPressureStartsAbove500AndEndsBelow50) {
  const std::vector<BackPressureCase> cases = {
      {{500}, 0, 1},
      {{501, 49}, 2, 2},
      {{501, 50, 50, 49}, 2, 4},
      {{900, 400, 0}, 2, 3},
  };
  for (const BackPressureCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.pending));
    logs_.clear();
    pending_reads_ = 0;
    search_pages_["0"] = result_page({"s1.test"});
    sites_["http://s1.test"] = "nothing";
    scripted_pending_.assign(c.pending.begin(), c.pending.end());
    scripted_pending_.push_back(0);  // later sites of the run see an empty pool
    collect_keyword_pages("k", 1);
    const std::string notice = "  软件定制QQ:5730628";
    int notices = 0;
    for (const auto& [text, colour] : logs_) {
      if (text == notice) {
        ++notices;
        EXPECT_EQ(colour, 0xFF0090u);
      }
    }
    EXPECT_EQ(notices, c.notices);
    // Reads equal the script length, so the appended 0 is never reached: the page has one site.
    EXPECT_EQ(pending_reads_, static_cast<int>(c.pending.size()));
  }
}

TEST_F(CollectionTest, AllKeywordsInOrder) {
  // Keywords run in list order, the empty one included, and each makes its 50 search requests.
  keywords_ = {"a", "", "c"};
  collect_all_keywords();
  EXPECT_EQ(search_requests().size(), 150u);
  EXPECT_THAT(log_texts(), ElementsAre("关键字：a采集完毕~~~~~", "关键字：采集完毕~~~~~",
                                       "关键字：c采集完毕~~~~~"));
}

// Started through create_thread, the thread ends on a stop wherever it waits, and posts and
// logs nothing afterwards.
class CollectionStopTest : public CollectionTest {
 protected:
  void start() {
    keywords_ = {"k"};
    // create_thread runs the real run_collection_thread on a new thread. A positive handle means
    // it started.
    handle_ = create_thread(run_collection_thread, 0);
    ASSERT_GT(handle_, 0);
  }
  void stop_and_check_silence() {
    // The terminate must report the thread ended. After that, a 50 ms sleep must pass with no new
    // post or log line.
    ASSERT_TRUE(force_terminate_thread(handle_));
    EXPECT_FALSE(thread_is_running(handle_));
    std::size_t posts, logs;
    {
      std::scoped_lock lock(mu_);
      posts = posts_.size();
      logs = logs_.size();
    }
    platform::sleep_unless_stopped(50);
    std::scoped_lock lock(mu_);
    EXPECT_EQ(posts_.size(), posts);
    EXPECT_EQ(logs_.size(), logs);
  }
  void wait_until(const std::function<bool()>& condition) {
    // Polls every 5 ms, up to 2000 times, then fails if the condition still does not hold.
    for (int i = 0; i < 2000 && !condition(); ++i) platform::sleep_unless_stopped(5);
    ASSERT_TRUE(condition());
  }
  std::int32_t handle_ = 0;
};

TEST_F(CollectionStopTest, DuringASearchRequest) {
  std::atomic<bool> inside{false};
  on_request_ = [&](const std::string&) {
    inside = true;
    platform::sleep_unless_stopped(60'000);  // a transfer that ends on a stop request
  };
  search_pages_["0"] = result_page({"s1.test"});
  sites_["http://s1.test"] = R"(<a href="/1.html">)";
  start();
  // The stop lands while the search request is still blocked, before anything has been posted or
  // logged.
  wait_until([&] { return inside.load(); });
  stop_and_check_silence();
  EXPECT_THAT(posts_, IsEmpty());
  EXPECT_THAT(logs_, IsEmpty());
}

TEST_F(CollectionStopTest, DuringASiteRead) {
  std::atomic<bool> inside{false};
  on_request_ = [&](const std::string& url) {
    if (url.rfind("http://", 0) != 0) return;
    inside = true;
    platform::sleep_unless_stopped(60'000);
  };
  search_pages_["0"] = result_page({"s1.test"});
  sites_["http://s1.test"] = R"(<a href="/1.html">)";
  start();
  wait_until([&] { return inside.load(); });
  stop_and_check_silence();
  EXPECT_THAT(posts_, IsEmpty());
}

TEST_F(CollectionStopTest, DuringTheBackPressureWait) {
  collection_pacing().back_pressure_step_ms = 1000;
  pending_ = 10'000;  // a paused pool: the count never falls
  search_pages_["0"] = result_page({"s1.test"});
  sites_["http://s1.test"] = R"(<a href="/1.html">)";
  start();
  wait_until([&] {
    std::scoped_lock lock(mu_);
    return logs_.size() == 2;  // the links line and the first notice
  });
  stop_and_check_silence();
  // The site's one link was posted before the back-pressure wait began.
  EXPECT_EQ(posts_.size(), 1u);
}

TEST_F(CollectionStopTest, AThreadThatEndedOnItsOwnCountsAsEnded) {
  start();
  wait_until([&] { return !thread_is_running(handle_); });
  // Terminating a thread that has already ended reports success, and does so again on a repeat
  // call. A handle that was never issued reports failure.
  EXPECT_TRUE(force_terminate_thread(handle_));
  EXPECT_TRUE(force_terminate_thread(handle_));
  EXPECT_FALSE(force_terminate_thread(handle_ + 1000));
}

}  // namespace
}  // namespace quill::collector
