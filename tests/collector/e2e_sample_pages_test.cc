// The sample web's article pages go through the real extraction and filters as the page task
// runs them, so that the end-to-end tests can expect exact files.
#include <gtest/gtest.h>

#include "collector/article_extraction.h"
#include "collector/article_filters.h"
#include "collector/link_harvesting.h"
#include "collector/text/text_ops.h"
#include "platform/gbk.h"
#include "sample_web_pages.h"

namespace quill::sample_web {
namespace {

using collector::ArticleInfo;

// The page task's steps after the download; empty when the page is dropped.
std::string clean_like_the_page_task(const std::string& page_gbk) {
  // Mirrors the page task's order of checks. Pages with empty content or the title "404" are
  // dropped first. Next go pages whose Chinese-only content has a size under 300. Last go pages
  // whose first line contains one of the three words. Only then is the content reshaped.
  ArticleInfo article = collector::compute_article(page_gbk);
  if (article.article_content.empty() || article.article_title == "404") return {};
  if (collector::keep_chinese_only(article.article_content).size() < 300) return {};
  const std::string first = collector::take_text_before(article.article_content, "\r\n");
  for (const char* word : {"会员", "评论", "关于我们"}) {
    // locate_text gives a 1-based position and -1 when the word is absent, so any value above 0
    // means the word is in the first line.
    if (collector::locate_text(first, platform::gbk(word)) > 0) return {};
  }
  // Blank lines are trimmed before all spaces are stripped, and contact info is removed last. The
  // expected article text is the output of this exact sequence.
  std::string content =
      collector::strip_all_spaces(collector::trim_blank_lines(article.article_content));
  return collector::strip_contact_info(content);
}

// One sample article kind, whether its page is built in UTF-8, and whether the cleaning should
// keep it or return an empty string.
struct PageCase {
  ArticleKind kind;
  bool utf8;
  bool kept;
};

TEST(SamplePages, ArticlesComeOutAsExpected) {
  const std::vector<PageCase> cases = {
      {ArticleKind::kGood, false, true},    {ArticleKind::kGood, true, true},
      {ArticleKind::kContact, false, true}, {ArticleKind::kContact, true, true},
      {ArticleKind::kError, false, false},  {ArticleKind::kMember, true, false},
      {ArticleKind::kShort, false, false},
  };
  // Each case is built for article numbers 1 to 3, all with the first argument 2, which
  // expected_article_text also receives.
  for (int number = 1; number <= 3; ++number) {
    for (const PageCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(c.kind) << " utf8 " << c.utf8);
      std::string page = article_page(2, number, c.kind, c.utf8);
      // UTF-8 pages are converted to GBK first, because the cleaning takes GBK bytes as the page
      // task downloads them.
      if (c.utf8) page = platform::utf8_to_gbk(page);
      const std::string text = clean_like_the_page_task(page);
      EXPECT_EQ(text, c.kept ? expected_article_text(2, number, c.kind) : "");
    }
  }
}

TEST(SamplePages, StartPageYieldsItsPathsOnly) {
  const std::vector<std::string> paths = {"/a/1.html", "/a/2.htm",  "/b/3.shtml", "/b/4.html",
                                          "/c/5.html", "/c/6.html", "/d/7.html"};
  const std::vector<std::string> links = collector::harvest_links_from_page(
      start_page("127.0.0.1:5000", paths), "http://127.0.0.1:5000");
  std::vector<std::string> sorted_links = links, expected;
  for (const std::string& path : paths) expected.push_back("http://127.0.0.1:5000" + path);
  // Both lists are sorted before comparing, so only which links were harvested matters, not their
  // harvest order.
  std::sort(sorted_links.begin(), sorted_links.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_links, expected);
}

}  // namespace
}  // namespace quill::sample_web
