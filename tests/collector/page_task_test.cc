/*
 * Runs process_page_task end to end against a local TestWebServer serving sample and hand-built
 * pages. The fixture replaces the task hooks: add_task records posted tasks, log records messages
 * with their colour, and pending_count always answers 7 so log texts are fixed. In whole-article
 * mode a kept article goes to a file numbered from 0 and logs one line. In paragraph mode each
 * long enough line is posted as a type 2, tag 1 task instead. Other tests cover dropping,
 * first-line rules, blank and contact removal, the timed wait inside extraction_lock, and
 * run_pool_task's dispatch by type.
 */
#include "collector/page_task.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <tuple>
#include <vector>

#include "collector/article_task_hooks.h"
#include "collector/text/delays.h"
#include "output_fixture.h"
#include "platform/gbk.h"
#include "sample_web_pages.h"
#include "test_web_server.h"

namespace quill::collector {
namespace {

using platform::gbk;
using sample_web::ArticleKind;
using Files = std::map<std::string, std::string>;

// One recorded add_task call; the defaulted == lets whole vectors be compared.
struct Posted {
  int type, tag;
  std::string text;
  bool unique;
  bool operator==(const Posted&) const = default;
};

class PageTaskTest : public OutputFolderTest {
 protected:
  void SetUp() override {
    OutputFolderTest::SetUp();
    // The base fixture's settings with the last field set to 0, which per the trailing note
    // selects whole articles.
    collector_settings.store(CollectorSettings{1, 300, 1, 3, 300, 0});  // whole articles
    ArticleTaskHooks& hooks = article_task_hooks();
    hooks.add_task = [this](int type, int tag, const std::string& text, bool unique) {
      // Guarded by mu_ because the hooks may be called from threads other than the test's.
      std::scoped_lock lock(mu_);
      posted_.push_back({type, tag, text, unique});
      return true;
    };
    hooks.pending_count = [] { return 7; };
    hooks.log = [this](const std::string& message, std::optional<uint32_t> colour) {
      std::scoped_lock lock(mu_);
      // A missing colour is stored as 0xFFFFFFFF so it can be told apart from any colour passed
      // explicitly.
      log_.emplace_back(message, colour.value_or(0xFFFFFFFF));
    };
  }
  void TearDown() override {
    // The hooks are reset before the base TearDown removes the folder.
    reset_article_task_hooks();
    OutputFolderTest::TearDown();
  }

  // Returns the path so a call can feed straight into url().
  std::string serve(const std::string& path, const std::string& body) {
    server_.serve(path, body);
    return path;
  }
  std::string url(const std::string& path) {
    // The server starts on the first url() call, after the tests have already registered their
    // pages with serve().
    if (!started_) {
      server_.start();
      started_ = true;
    }
    return server_.url(path);
  }

  test::TestWebServer server_;
  bool started_ = false;
  std::mutex mu_;
  std::vector<Posted> posted_;
  std::vector<std::pair<std::string, uint32_t>> log_;
};

// A page whose article is `lines`, between runs of blank lines, so that the extraction keeps
// exactly these lines.
std::string article_page(const std::vector<std::string>& lines, const std::string& title = "t") {
  // A title line, then four blank-looking lines on each side of the body, which the extraction
  // takes as the article's borders.
  std::string page = "<title>" + title + "</title>\r\n \r\n \r\n \r\n \r\n";
  for (const std::string& line : lines) page += line + "\r\n";
  return page + " \r\n \r\n \r\n \r\n";
}

// `hanzi` Chinese characters in lines of at most 40, each line with ASCII marks.
std::vector<std::string> hanzi_lines(int hanzi) {
  // 150 gives lines of 40, 40, 40 and 30 characters. Each line starts with "a,b,c," and each 字 is
  // two GBK bytes, so a full line is 6 + 80 = 86 bytes.
  std::vector<std::string> lines;
  while (hanzi > 0) {
    const int n = std::min(hanzi, 40);
    std::string line = "a,b,c,";
    for (int i = 0; i < n; ++i) line += gbk("字");
    lines.push_back(line);
    hanzi -= n;
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  // CRLF only between lines, never trailing, matching how written articles end.
  for (const std::string& line : lines) text += (text.empty() ? "" : "\r\n") + line;
  return text;
}

// Files are numbered from 0, while the log shows the count from 1 in colour 255 with the pending
// count 7. Whole-article mode posts no tasks.
TEST_F(PageTaskTest, WholeArticlesAreWrittenAndLogged) {
  serve("/a/1.html", sample_web::article_page(1, 1, ArticleKind::kGood, false));
  serve("/a/2.html", sample_web::article_page(1, 2, ArticleKind::kGood, true));
  process_page_task(url("/a/1.html"));
  process_page_task(url("/a/2.html"));
  EXPECT_EQ(files(),
            (Files{{"0.txt", sample_web::expected_article_text(1, 1, ArticleKind::kGood)},
                   {"1.txt", sample_web::expected_article_text(1, 2, ArticleKind::kGood)}}));
  const std::vector<std::pair<std::string, uint32_t>> expected_log = {
      {gbk("已采集文章:1  剩余任务数：7"), 255}, {gbk("已采集文章:2  剩余任务数：7"), 255}};
  EXPECT_EQ(log_, expected_log);
  EXPECT_TRUE(posted_.empty());
}

// Error, member-only and short pages, and a title cut down to "404", all produce no file and no
// log line, and leave article_counter at 0.
TEST_F(PageTaskTest, DroppedPagesLeaveNoTrace) {
  serve("/e.html", sample_web::article_page(1, 3, ArticleKind::kError, false));
  serve("/m.html", sample_web::article_page(1, 4, ArticleKind::kMember, true));
  serve("/s.html", sample_web::article_page(1, 5, ArticleKind::kShort, false));
  // "404" followed by a separator is cut to "404" and dropped too.
  serve("/e2.html", article_page(hanzi_lines(200), "404-not found"));
  for (const char* path : {"/e.html", "/m.html", "/s.html", "/e2.html"}) {
    process_page_task(url(path));
  }
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(article_counter, 0);
}

// With a minimum of 300 bytes, 149 characters make 298 hanzi bytes and are dropped, while 150 make
// exactly 300 and are kept. The "a,b,c," bytes are not counted.
TEST_F(PageTaskTest, MinimumLengthCountsHanziOnly) {
  serve("/149.html", article_page(hanzi_lines(149)));
  serve("/150.html", article_page(hanzi_lines(150)));
  process_page_task(url("/149.html"));
  EXPECT_TRUE(files().empty());
  process_page_task(url("/150.html"));
  EXPECT_EQ(files(), (Files{{"0.txt", joined(hanzi_lines(150))}}));
}

// The minimum is set to 0 so only the first-line rules decide. The second case shows a 评论区 first
// line dropping the whole three-line article.
TEST_F(PageTaskTest, FirstLineRules) {
  collector_settings.update([](CollectorSettings& s) { s.min_article_bytes = 0; });
  struct Case {
    std::vector<std::string> lines;
    std::string expected;  // empty: dropped
  } cases[] = {
      // A label line goes, and so does every later copy of it preceded by a blank.
      {{gbk("作者：某某"), hanzi_lines(40)[0], "x" + gbk(" 作者：某某") + "y" + hanzi_lines(40)[0]},
       hanzi_lines(40)[0] + "\r\nxy" + hanzi_lines(40)[0]},
      {{gbk("评论区") + "a,b,c", hanzi_lines(80)[0], hanzi_lines(80)[1]}, ""},
      // A single line is never dropped or cut by these rules.
      {{gbk("会员") + hanzi_lines(40)[0] + ",,,"}, gbk("会员") + hanzi_lines(40)[0] + ",,,"},
  };
  int number = 0;
  for (const Case& c : cases) {
    const std::string path = "/f" + std::to_string(number++) + ".html";
    serve(path, article_page(c.lines));
  }
  number = 0;
  for (const Case& c : cases) {
    // The counter is reset so each kept case lands in 0.txt; the folder is emptied again after
    // each case.
    article_counter = 0;
    const std::string path = "/f" + std::to_string(number++) + ".html";
    process_page_task(url(path));
    const Files written = files();
    if (c.expected.empty()) {
      EXPECT_TRUE(written.empty()) << path;
    } else {
      ASSERT_EQ(written.size(), 1u) << path;
      EXPECT_EQ(written.begin()->second, c.expected) << path;
    }
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directory(folder_);
  }
}

// The contact sample must match its expected text. In the hand-built page the full-width and ASCII
// blanks inside a line are removed, the blank lines disappear, and the trailing address with its
// spaced tail is gone.
TEST_F(PageTaskTest, BlanksAndContactsAreRemoved) {
  serve("/c.html", sample_web::article_page(1, 6, ArticleKind::kContact, false));
  serve("/b.html", article_page({hanzi_lines(80)[0] + gbk("　全角 空格"), " ", " ",
                                 hanzi_lines(80)[1] + " http://x.cn/a b"}));
  collector_settings.update([](CollectorSettings& s) { s.min_article_bytes = 0; });
  process_page_task(url("/c.html"));
  process_page_task(url("/b.html"));
  EXPECT_EQ(files(),
            (Files{{"0.txt", sample_web::expected_article_text(1, 6, ArticleKind::kContact)},
                   {"1.txt", hanzi_lines(80)[0] + gbk("全角空格") + "\r\n" + hanzi_lines(80)[1]}}));

  // Without the contact filter the phone number stays.
  collector_settings.update([](CollectorSettings& s) { s.filter_contacts = 0; });
  process_page_task(url("/c.html"));
  EXPECT_NE(files()["2.txt"].find("13812345678"), std::string::npos);
}

// Only lines over 20 bytes are posted: the 19- and 20-byte lines are skipped and the 21-byte one
// goes. Posting writes no file and logs nothing.
TEST_F(PageTaskTest, ParagraphModePostsLongLinesOnly) {
  collector_settings.update([](CollectorSettings& s) {
    s.paragraph_mode = 1;
    s.min_article_bytes = 0;
  });
  const std::string long_line = hanzi_lines(40)[0];
  const std::string twenty = "a,b,c,d,e,f,g,h,i,j,";  // 20 bytes: not posted
  const std::string twenty_one = twenty + "k";
  serve("/p.html",
        article_page({long_line, "a,b,c,d,e,f,g,h,i,j", twenty, twenty_one, long_line + "!"}));
  process_page_task(url("/p.html"));
  const std::vector<Posted> expected = {
      {2, 1, long_line, false}, {2, 1, twenty_one, false}, {2, 1, long_line + "!", false}};
  EXPECT_EQ(posted_, expected);
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(log_.empty());
}

// The extraction ends with a 100 ms wait inside extraction_lock, so that the program
// extracts at most ten pages a second.
TEST_F(PageTaskTest, ExtractionWaitsOneHundredMillisecondsHoldingTheLock) {
  serve("/a.html", sample_web::article_page(1, 1, ArticleKind::kGood, false));
  const std::string address = url("/a.html");
  // The try_lock is done on another thread: the thread that is waiting holds the lock itself, so
  // testing it from that same thread would not show that the lock is held.
  auto held_by_another_thread = [] {
    return !std::async(std::launch::async, [] {
              if (!extraction_lock.try_lock()) return false;
              extraction_lock.unlock();
              return true;
            }).get();
  };
  uint32_t ticks = 0;
  int held_ms = 0;
  int free_ms = 0;
  {
    // The first hook records each wait instead of sleeping and advances the fake tick count, the
    // second serves those ticks as the clock, and the third does nothing.
    ScopedWaitHooks waits({[&](int ms) {
                             (held_by_another_thread() ? held_ms : free_ms) += ms;
                             ticks += static_cast<uint32_t>(ms);
                             return false;
                           },
                           [&] { return ticks; }, [] {}});
    process_page_task(address);
  }
  // All 100 ms were waited while the lock was held, none outside it, and the page was still
  // written.
  EXPECT_EQ(held_ms, 100);
  EXPECT_EQ(free_ms, 0);
  EXPECT_EQ(files().size(), 1u);
}

// A page whose article holds one dotted run of 37,000 labels (74 KB), on which the contact
// filter's domain pattern gives up: the article goes on whole, in both modes.
TEST_F(PageTaskTest, ArticleSurvivesAContactPatternThatGivesUp) {
  std::string run;
  // 37,000 alternating "1." and "2." labels give 74,000 bytes on one line, inserted as the third
  // line.
  for (int label = 0; label < 37000; ++label) run += label % 2 ? "2." : "1.";
  std::vector<std::string> lines = hanzi_lines(200);
  lines.insert(lines.begin() + 2, run);
  serve("/dots.html", article_page(lines));

  process_page_task(url("/dots.html"));
  const Files written = files();
  ASSERT_EQ(written.size(), 1u);
  // The output must equal the input exactly; the message shows only the sizes to avoid printing 74
  // KB.
  EXPECT_TRUE(written.at("0.txt") == joined(lines))
      << written.at("0.txt").size() << " bytes, not " << joined(lines).size();
  EXPECT_EQ(log_.size(), 1u);

  collector_settings.update([](CollectorSettings& s) { s.paragraph_mode = 1; });
  process_page_task(url("/dots.html"));
  // hanzi_lines(200) gives five lines, so together with the run six posts are expected, each
  // longer than 20 bytes.
  ASSERT_EQ(posted_.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE((posted_[i] == Posted{2, 1, lines[i], false})) << "line " << i;
  }
}

TEST_F(PageTaskTest, NoOutputWithoutFileOutput) {
  // With file output off a kept article is neither written nor logged.
  collector_settings.update([](CollectorSettings& s) { s.write_files = 0; });
  serve("/a.html", sample_web::article_page(1, 1, ArticleKind::kGood, false));
  process_page_task(url("/a.html"));
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(log_.empty());
}

// With no minimum length, a page that yields no text is still a whole article: a failed
// download (its extraction gives a lone blank) becomes an empty numbered file, an article of
// contact details only becomes its bare line breaks, each with its log line. In paragraph mode
// no line is long enough to post; with the default minimum both pages are dropped.
TEST_F(PageTaskTest, PageWithoutTextAtMinimumZeroWritesANumberedFile) {
  // A long dotted domain and an eight-digit number: the contact filter empties every line of this
  // page.
  const std::string dotted = "www.a1.b2.c3.d4.e5.f6.g7.h8.i9.j0.k1.l2.m3.n4.o5.p6.example.com";
  serve("/contacts.html", article_page({dotted, "12345678", dotted}));
  const std::string addresses[] = {"http://127.0.0.1:1/nothing-listens-here",
                                   url("/contacts.html")};
  // Of the four combinations only minimum 0 with paragraph mode 0 writes. Port 1 on loopback
  // refuses, giving the empty 0.txt, and the contacts page leaves three empty lines joined as
  // "\r\n\r\n" in 1.txt.
  for (int min_article_bytes : {300, 0}) {
    for (int paragraph_mode : {1, 0}) {
      collector_settings.update([&](CollectorSettings& s) {
        s.min_article_bytes = min_article_bytes;
        s.paragraph_mode = paragraph_mode;
      });
      for (const std::string& address : addresses) process_page_task(address);
    }
  }
  EXPECT_EQ(files(), (Files{{"0.txt", ""}, {"1.txt", "\r\n\r\n"}}));
  const std::vector<std::pair<std::string, uint32_t>> expected_log = {
      {gbk("已采集文章:1  剩余任务数：7"), 255}, {gbk("已采集文章:2  剩余任务数：7"), 255}};
  EXPECT_EQ(log_, expected_log);
  EXPECT_EQ(article_counter, 2);
  EXPECT_TRUE(posted_.empty());
}

TEST_F(PageTaskTest, AddressWithoutSchemeGetsHttp) {
  serve("/a.html", sample_web::article_page(1, 1, ArticleKind::kGood, false));
  const std::string full = url("/a.html");
  process_page_task(full.substr(std::string("http://").size()));
  EXPECT_EQ(files().size(), 1u);
  process_page_task("");
  EXPECT_EQ(files().size(), 1u);
}

// Type 1 is a page task and any other type sends the text to recombination. With groups of zero
// bytes and one group per article, "first" opens a group and "second" closes it as article 1.
TEST_F(PageTaskTest, DispatchSendsEveryOtherTypeToRecombination) {
  collector_settings.update([](CollectorSettings& s) {
    s.bytes_per_group = 0;
    s.groups_per_article = 1;
  });
  run_pool_task(2, 1, "first");
  run_pool_task(7, 0, "second");  // any type but 1 is a paragraph task
  EXPECT_EQ(files(), (Files{{"1.txt", "<p>first</p>"}}));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].first, gbk("已组合文章:1  剩余任务数：7"));
  // copy_text turns a null pointer into an empty string.
  EXPECT_EQ(copy_text(nullptr), "");
}

}  // namespace
}  // namespace quill::collector
