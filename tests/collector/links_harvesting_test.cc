/*
 * Tests the link harvesting helpers. extract_all_between is checked with its overlap, length and
 * shaping options, and filter_by_substrings with its line-based exclusions. The tests then cover
 * the directory, extension and class of addresses and the links harvest_links_from_page keeps and
 * their order. Last come the smaller text and list routines they rely on. Table tests use
 * SCOPED_TRACE so a failure names its input.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "collector/link_harvesting.h"
#include "platform/gbk.h"

namespace quill::collector {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ExtractAllBetween, NextSearchStartsAfterThePreviousStartMarker) {
  // The first "A" at byte 0 gives "Ax". The next search starts just past that start marker, finds
  // the "A" at byte 1 and gives "x", so items may overlap.
  EXPECT_THAT(extract_all_between("AAxB", "A", "B"), ElementsAre("Ax", "x"));
}

TEST(ExtractAllBetween, LengthLimitKeepsOnlyShorterItems) {
  // With length_limit 50, the 50-byte item is dropped and the 49-byte one kept: an item must be
  // shorter than the limit.
  const std::string page = "<" + std::string(50, 'a') + ">" + "<" + std::string(49, 'b') + ">";
  BetweenOptions options;
  options.length_limit = 50;
  EXPECT_THAT(extract_all_between(page, "<", ">", options), ElementsAre(std::string(49, 'b')));
}

TEST(ExtractAllBetween, OptionsShapeTheItems) {
  BetweenOptions options;
  options.prefix = "[";
  options.suffix = "]";
  options.keep_start_marker = true;
  options.keep_end_marker = true;
  options.case_blind = true;
  options.start_position = 1;
  // With start_position 1, only the second pair is found. The kept end marker is "</A>" as
  // requested, not the page's "</a>". The prefix and suffix wrap the inner text, inside the
  // markers.
  EXPECT_THAT(extract_all_between("<a>1</A><A>2</a>", "<A>", "</A>", options),
              ElementsAre("<A>[2]</A>"));
  EXPECT_THAT(extract_all_between("<a>1</A>", "<A>", "</A>"), IsEmpty());  // case heeded
  // An empty inner text still counts as an item, an unclosed start marker gives none, and an empty
  // start marker yields nothing.
  EXPECT_THAT(extract_all_between("<a></a>", "<a>", "</a>"), ElementsAre(""));
  EXPECT_THAT(extract_all_between("<a>open", "<a>", "</a>"), IsEmpty());
  EXPECT_THAT(extract_all_between("anything", "", "x"), IsEmpty());
}

TEST(ExtractAllBetween, MarkersNeverMatchInsideADoubleByteCharacter) {
  // The trail byte of the first character and the lead byte of the next read "\xB0\xC4".
  const std::string chars = platform::gbk("啊啊");  // B0A1 B0A1
  const std::string page = "<" + chars + ">";
  EXPECT_THAT(extract_all_between(page, "\xA1\xB0", ">"), IsEmpty());
  EXPECT_THAT(extract_all_between(page, "<", ">"), ElementsAre(chars));
}

TEST(FilterBySubstrings, EmptyExclusionsKeepEveryTextOnce) {
  // Duplicates are dropped and the first occurrence keeps its place.
  EXPECT_THAT(filter_by_substrings("", {"x", "y", "x", "z", "y"}), ElementsAre("x", "y", "z"));
}

TEST(FilterBySubstrings, AnEmptyLineExcludesEveryNonEmptyText) {
  // Exclusions are lines split on "\r\n" and match with case heeded. An empty line in the middle
  // excludes every non-empty text, but the trailing line break in the second call adds no empty
  // line.
  EXPECT_THAT(filter_by_substrings("a\r\n\r\nb", {"xyz", "a1", ""}), ElementsAre(""));
  EXPECT_THAT(filter_by_substrings("bad\r\nevil\r\n", {"good.cn", "bad.cn", "EVIL.cn", "evil.cn"}),
              ElementsAre("good.cn", "EVIL.cn"));
}

TEST(FilterBySubstrings, AppendsToTheKeptListAndDedupesIt) {
  // The third argument is an existing kept list: new texts are appended after it and the whole
  // list is deduplicated, so "a" stays once at the front.
  EXPECT_THAT(filter_by_substrings("", {"b", "a"}, {"a"}), ElementsAre("a", "b"));
}

struct AddressCase {
  std::string url;
  std::string directory;
  std::string extension;
  int link_class;
};

TEST(AddressRoutines, Table) {
  // The directory is everything up to and including the last '/', or empty when there is none. The
  // extension is what follows the first '.' after that, with case, query and fragment kept, so
  // "a.tar.gz" gives "tar.gz". The class is 1 for html, htm and shtml, 2 for jpg, 3 for swf, 4 for
  // rar and 5 for bat, compared case-blind; anything else, queries included, is 0.
  const std::vector<AddressCase> cases = {
      {"http://www.s.cn/news/a.html", "http://www.s.cn/news/", "html", 1},
      {"http://www.s.cn/news/", "http://www.s.cn/news/", "", 0},
      {"http://www.s.cn/news", "http://www.s.cn/news", "", 0},
      {"http://www.s.cn", "http://", "s.cn", 0},
      {"abc.html", "", "html", 1},
      {"http://www.s.cn/a/b.HTML", "http://www.s.cn/a/", "HTML", 1},
      {"http://www.s.cn/a/b.html?id=3", "http://www.s.cn/a/", "html?id=3", 0},
      {"http://www.s.cn/a/b.html#top", "http://www.s.cn/a/", "html#top", 0},
      {"http://www.s.cn/a/c.jpg", "http://www.s.cn/a/", "jpg", 2},
      {"C:\\dir\\page.HTM", "", "HTM", 1},
      {"http://s/a.tar.gz", "http://s/", "tar.gz", 0},
      {"x/movie.SWF", "x/", "SWF", 3},
      {"x/pack.rar", "x/", "rar", 4},
      {"x/run.Bat", "x/", "Bat", 5},
      {"x/page.shtml", "x/", "shtml", 1},
      {"", "", "", 0},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(get_url_directory(c.url), c.directory);
    EXPECT_EQ(get_url_extension(c.url), c.extension);
    EXPECT_EQ(classify_link(c.url), c.link_class);
  }
}

struct HarvestCase {
  std::string attribute;  // as it stands in the page
  std::vector<std::string> links;
};

TEST(HarvestLinksFromPage, AttributeTable) {
  const std::string site = "http://www.s.cn";
  // Root-relative values are joined to the site and backslashes become slashes. Values that leave
  // the site host, contain "..", carry a query or have no closing quote are dropped. Attribute
  // names match case-blind (HREF), but the host is compared with case heeded.
  const std::vector<HarvestCase> cases = {
      {R"(href="/news/1.html")", {"http://www.s.cn/news/1.html"}},
      {R"(href="http://www.s.cn/a/2.htm")", {"http://www.s.cn/a/2.htm"}},
      {R"(href="3.html")", {}},                       // becomes http://3.html
      {R"(href="http://news.www.s.cn/4.html")", {}},  // another host
      {R"(href="/a/../5.html")", {}},
      {R"(HREF="/6.html")", {"http://www.s.cn/6.html"}},
      {R"(src="/img/7.jpg")", {}},
      {R"(href="/8.html"><a href="/8.html")", {"http://www.s.cn/8.html"}},
      {R"(src="/9.shtml")", {"http://www.s.cn/9.shtml"}},
      {R"(background="/10.htm")", {"http://www.s.cn/10.htm"}},
      {R"(href='/11.html')", {"http://www.s.cn/11.html"}},
      {R"(href="\dir\12.html")", {"http://www.s.cn/dir/12.html"}},
      {R"(href="/13.html)", {}},  // no closing quote before the end of the page
      {R"(href="/14.html?x=1")", {}},
      {R"(href="HTTP://www.s.cn/15.html")", {}},  // becomes http://HTTP://…, no site address
      {R"(href="http://WWW.S.CN/16.html")", {}},  // site address compared with case heeded
  };
  for (const HarvestCase& c : cases) {
    SCOPED_TRACE(c.attribute);
    EXPECT_EQ(harvest_links_from_page("<a " + c.attribute + ">x</a>", site), c.links);
  }
}

TEST(HarvestLinksFromPage, MarkerOrderThenPageOrder) {
  const std::string page =
      R"(<a href='/d.html'></a><a href="/b.html"><img src="/a.html"><a href="/c.html">)"
      R"(<td background="/bg.html"><a href="/b.html">)";
  // Links come grouped by marker, double-quoted src, then href, then background, and last
  // single-quoted href. Within a group they keep page order, and the repeated /b.html appears
  // once.
  EXPECT_THAT(harvest_links_from_page(page, "http://127.0.0.1:8080"),
              ElementsAre("http://127.0.0.1:8080/a.html", "http://127.0.0.1:8080/b.html",
                          "http://127.0.0.1:8080/c.html", "http://127.0.0.1:8080/bg.html",
                          "http://127.0.0.1:8080/d.html"));
}

TEST(HarvestLinksFromPage, SiteWithAPathResolvesRelativeValuesInItsDirectory) {
  EXPECT_THAT(harvest_links_from_page(R"(<a href="p.html">)", "http://www.s.cn/dir/"),
              ElementsAre("http://www.s.cn/dir/p.html"));
}

TEST(IsPageLink, Cases) {
  // A link counts as a page when it ends in .html or .shtml or carries a query, and its host
  // matches with case heeded.
  EXPECT_TRUE(is_page_link("http://s.cn/a.html", "s.cn"));
  EXPECT_TRUE(is_page_link("http://s.cn/a.shtml", "s.cn"));
  EXPECT_TRUE(is_page_link("http://s.cn/read?id=1", "s.cn"));
  EXPECT_FALSE(is_page_link("http://s.cn/read", "s.cn"));
  EXPECT_FALSE(is_page_link("http://t.cn/a.html", "s.cn"));
  EXPECT_FALSE(is_page_link("http://S.CN/a.html", "s.cn"));
}

TEST(ReplaceTexts, PairsInTurnCountStartAndCase) {
  // Pairs apply one after another to the result of the previous pair, so "ab" becomes "bb" and
  // then "cc". The boolean heeds case when true. Matches do not overlap, so "aaaa" gives "bb".
  EXPECT_EQ(replace_texts(R"("http://A.cn/x")", {{"\"", ""}, {"'", ""}}, true), "http://A.cn/x");
  EXPECT_EQ(replace_texts("HTTP://a http://b", {{"http://", ""}}, false), "a b");
  EXPECT_EQ(replace_texts("HTTP://a http://b", {{"http://", ""}}, true), "HTTP://a b");
  EXPECT_EQ(replace_texts("aaaa", {{"aa", "b"}}, true), "bb");
  // With 1 and 2, only one replacement is made, at the second byte, giving "abaa".
  EXPECT_EQ(replace_texts("aaaa", {{"a", "b"}}, true, 1, 2), "abaa");
  EXPECT_EQ(replace_texts("ab", {{"a", "b"}, {"b", "c"}}, true), "cc");
}

TEST(TakeTextAfterLast, Cases) {
  EXPECT_EQ(take_text_after_last("http://a//b.html", "//"), "b.html");
  EXPECT_EQ(take_text_after_last("no marker", "//"), "");
  EXPECT_EQ(take_text_after_last("a/b/c", "/", 4), "b/c");  // the "/" at byte 4 is excluded
  EXPECT_EQ(take_text_after_last("aXbxc", "x", 0, true), "c");
}

TEST(DedupeAndIndex, FirstOccurrenceKept) {
  std::vector<std::string> texts = {
      "x", "y", "x", "z", "y", std::string(40, 'L'), std::string(40, 'L')};
  // Both overloads keep the first occurrence of each value in order and return the new size. The
  // two 40-byte strings collapse to one.
  EXPECT_EQ(dedupe_text_or_int_list(texts), 4);
  EXPECT_THAT(texts, ElementsAre("x", "y", "z", std::string(40, 'L')));
  std::vector<int> numbers = {3, 1, 3, 2, 1};
  EXPECT_EQ(dedupe_text_or_int_list(numbers), 3);
  EXPECT_THAT(numbers, ElementsAre(3, 1, 2));
  // index_of_text and index_of_int give 1-based positions ("z" is third, so 3) and -1 when the
  // value is absent.
  EXPECT_EQ(index_of_text(texts, "z"), 3);
  EXPECT_EQ(index_of_text(texts, "w"), -1);
  EXPECT_EQ(index_of_int(numbers, 2), 3);
  EXPECT_EQ(index_of_int(numbers, 9), -1);
}

}  // namespace
}  // namespace quill::collector
