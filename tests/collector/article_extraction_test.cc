#include "collector/article_extraction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gbk.h"

namespace quill::collector {
namespace {

using platform::gbk;

// A prose line: over 50 bytes, several marks, so never a seed.
std::string prose(int n) {
  return gbk("这是第") + std::to_string(n) +
         gbk("段正文，内容写得相当长，读起来很像文章，结尾在这里。");
}

// Four blank lines, the body lines, four blank lines: the body is the only block.
std::string page_with(const std::vector<std::string>& body, const std::string& head = "") {
  std::string page = head + "<title>t</title>\r\n";
  for (int i = 0; i < 4; ++i) page += " \r\n";
  for (const std::string& line : body) page += line + "\r\n";
  for (int i = 0; i < 4; ++i) page += " \r\n";
  return page;
}

std::string content_of(const std::vector<std::string>& lines) {
  std::string content = " ";
  for (size_t i = 0; i < lines.size(); ++i) content += (i ? "\r\n" : "") + lines[i];
  return content;
}

TEST(ArticleExtraction, MarkListHoldsNineteenMarksWithEnumerationCommaTwice) {
  const auto& marks = punctuation_mark_list();
  ASSERT_EQ(marks.size(), 19u);
  EXPECT_EQ(marks[0], gbk("，"));
  EXPECT_EQ(marks[5], gbk("、"));
  EXPECT_EQ(marks[15], gbk("、"));
  EXPECT_EQ(marks[10], ",");
  EXPECT_EQ(marks[18], ")");
  for (const auto& mark : marks) EXPECT_NE(mark, gbk("。"));
}

TEST(ArticleExtraction, TitleIsCutAtItsFirstSeparator) {
  struct Case {
    std::string page;
    std::string title;
  } cases[] = {
      {"<title>abcd-fgh_jk</title>", "abcd"},
      {"<title>(lead) text</title>", ""},
      {gbk("<title>新闻标题_网站 首页</title>"), gbk("新闻标题")},
      {"<title>whole</title>", "whole"},
      {"<TITLE>caps</TITLE>", ""},
      {"no title here", ""},
      {"<title>open only", ""},
      {"<title>first</title><title>second</title>", "first"},
      {"\n<title>a,b</title>", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(compute_article(c.page).article_title, c.title) << c.page;
}

TEST(ArticleExtraction, LongTitleWithoutSeparatorStopsAt99999Bytes) {
  const std::string page = "<title>" + std::string(100005, 'x') + "</title>";
  EXPECT_EQ(compute_article(page).article_title.size(), 99999u);
}

TEST(ArticleExtraction, MarkupIsRemovedInAnyCase) {
  const std::string page = page_with(
      {"<!DOCTYPE html><SCRIPT type=x>var a = 1;\r\nvar b = 2;</Script>" + prose(1),
       "<p class=a>" + prose(2) + "</P><STYLE>p { x: 1; }\r\n</style>",
       "<!-- a comment\r\nover lines -->" + prose(3) + "&nbsp;&#12345;&amp;",
       "<UL><li>item one</li>\r\n<LI>item two</li></ul><ol><li>" + prose(4) + "</li></ol>"});
  const std::string expected = content_of({prose(1), prose(2), prose(3), prose(4)});
  EXPECT_EQ(compute_article(page).article_content, expected);
}

TEST(ArticleExtraction, DivAndBreakTagsStartNewLines) {
  const std::string page =
      page_with({prose(1) + "<DIV class=\"x\">" + prose(2) + "<br/>" + prose(3)});
  EXPECT_EQ(compute_article(page).article_content, content_of({prose(1), prose(2), prose(3)}));
}

TEST(ArticleExtraction, LineBreakAndBlankRules) {
  // Two CRLF collapse to one; bare LF pairs keep their empty line; tabs go; blank runs
  // shrink to one blank.
  const std::string page =
      page_with({prose(1) + "\r\n\r\n" + prose(2) + "\n\n" + prose(3) + "\t\t   x  y", prose(4)});
  EXPECT_EQ(compute_article(page).article_content,
            content_of({prose(1), prose(2), "", prose(3) + " x y", prose(4)}));
}

TEST(ArticleExtraction, CollapseRepeatedByte) {
  EXPECT_EQ(collapse_repeated_byte("  a   b ", ' '), "a b ");
  EXPECT_EQ(collapse_repeated_byte("xx--y--", '-'), "xx-y-");
  EXPECT_EQ(collapse_repeated_byte(std::string("a  \0 b", 6), ' '), "a ");
  EXPECT_EQ(collapse_repeated_byte("", ' '), "");
}

TEST(ArticleExtraction, NearestMarkAndCount) {
  const std::string line = gbk("，甲，乙");  // mark at byte 1 and byte 5
  EXPECT_EQ(find_nearest_punctuation(line, 1), 1);
  EXPECT_EQ(find_nearest_punctuation(line, 2), 5);
  EXPECT_EQ(find_nearest_punctuation(line, 6), -1);
  EXPECT_EQ(find_nearest_punctuation("ab", 5), -1);
  EXPECT_EQ(count_punctuation(gbk("、")), 2);
  EXPECT_EQ(count_punctuation(gbk("a,b.c。（d）")), 4);
  EXPECT_EQ(count_punctuation(""), 0);

  std::string far(8998, 'x');
  EXPECT_EQ(find_nearest_punctuation(far + ",", 1), 8999);
  EXPECT_EQ(find_nearest_punctuation(far + "x,", 1), -1);  // begins at byte 9000
  EXPECT_EQ(count_punctuation(far + "x,"), 1);
}

// Seed rules, seen through the block search: a lone line between two runs of four short
// lines forms a block only when it and its neighbours carry enough marks.
TEST(ArticleExtraction, MarkCountingDecidesSeeds) {
  // Every line has two or more marks: no seed at all, so no block.
  std::string page = "<title>t</title>";
  for (int i = 0; i < 12; ++i) page += prose(i) + "\r\n";
  EXPECT_EQ(compute_article(page).article_content, " ");
}

// The first line decides alone whether a block exists: it is the only possible seed
// ("a,b,c" is short but carries two countable marks).
TEST(ArticleExtraction, SeedTestCountsMarksByStepping) {
  struct Case {
    std::string first_line;
    bool seed;
  } cases[] = {
      {gbk("，甲乙，丙"), true},     // the mark in byte 1 is not seen
      {gbk("甲，乙。丙，"), false},  // "。" is no mark, two "，" are
      {"a!?b", true},                // the byte after "!" is skipped
      {"a!b?c", false},
      {std::string(9000, 'x') + ",,,,", true},  // marks past byte 9000 are not seen
  };
  for (const Case& c : cases) {
    std::string page = c.first_line + "\r\n" + prose(1) + "\r\n" + prose(2) + "\r\n";
    for (int i = 0; i < 4; ++i) page += "a,b,c\r\n";
    const std::string content = compute_article(page).article_content;
    EXPECT_EQ(content, c.seed ? content_of({prose(1), prose(2)}) : " ") << c.first_line.size();
  }
}

TEST(ArticleExtraction, BlockNeedsFourShortLinesBelow) {
  std::string page = "<title>t</title>\r\n \r\n \r\n \r\n \r\n" + prose(1) + "\r\n" + prose(2) +
                     "\r\n \r\n \r\n \r\n";  // only three short lines after the article
  EXPECT_EQ(compute_article(page).article_content, " ");
}

// Four lines of 19 bytes below the article are short and end the block above them; lines of
// 20 bytes are not, so the block runs on to the blank lines below them.
TEST(ArticleExtraction, ShortLinesAreUnderTwentyBytes) {
  for (size_t length : {19u, 20u}) {
    const std::string tail(length, 'k');
    const std::vector<std::string> lines = {prose(1), prose(2), tail, tail, tail, tail};
    const std::string expected = length < 20 ? content_of({prose(1), prose(2)}) : content_of(lines);
    EXPECT_EQ(compute_article(page_with(lines)).article_content, expected) << length;
  }
}

// Walking up from a seed, a fifth growth line in a row stops the walk, and the block begins
// three lines below it: here above the "CopyRight" line, which would reject the block.
TEST(ArticleExtraction, GrowthLinesStopTheUpperEdge) {
  const std::string seed(60, 'y');  // long, without marks
  const std::vector<std::string> lines = {
      "CopyRight" + std::string(51, 'x'), prose(1), prose(2), prose(3), prose(4), seed, prose(5)};
  EXPECT_EQ(compute_article(page_with(lines)).article_content,
            content_of({prose(4), seed, prose(5)}));
}

TEST(ArticleExtraction, BlockRejections) {
  // Five marks or fewer in the block; six are enough.
  struct MarksCase {
    std::string line;
    bool kept;
  } marks_cases[] = {
      {gbk("一，二，三，四，五。"), false},
      {gbk("一，二，三，四，五，六"), false},
      {gbk("一，二，三，四，五，六，七"), true},
  };
  for (const MarksCase& c : marks_cases) {
    const std::string line = c.line + std::string(60, 'a');
    EXPECT_EQ(compute_article(page_with({line})).article_content, c.kept ? " " + line : " ")
        << count_punctuation(line) << " marks";
  }
  // CopyRight in any case.
  for (const char* word : {"COPYRIGHT", "copyright", "CopyRight"}) {
    EXPECT_EQ(compute_article(page_with({prose(1), prose(2) + word})).article_content, " ") << word;
  }
  // No line over 50 bytes.
  const std::string short_prose = gbk("甲，乙，丙，丁。");
  EXPECT_EQ(compute_article(page_with({short_prose, short_prose, short_prose})).article_content,
            " ");
}

TEST(ArticleExtraction, HigherScoringBlockWinsAndEqualScoresKeepTheFirst) {
  std::string small = page_with({prose(1), prose(2)});
  std::string big = page_with({prose(3), prose(4), prose(5)});
  EXPECT_EQ(compute_article(small + big).article_content,
            content_of({prose(3), prose(4), prose(5)}));
  EXPECT_EQ(compute_article(big + small).article_content,
            content_of({prose(3), prose(4), prose(5)}));
  std::string twin = page_with({prose(6), prose(7), prose(8)});
  EXPECT_EQ(compute_article(big + twin).article_content,
            content_of({prose(3), prose(4), prose(5)}));
  EXPECT_EQ(compute_article(twin + big).article_content,
            content_of({prose(6), prose(7), prose(8)}));
}

TEST(ArticleExtraction, DateRules) {
  const std::string date_line = gbk("发布时间：2023年5月17日 10:20");
  // Near the head of the block: taken, and the block starts after its line.
  ArticleInfo near = compute_article(page_with({date_line, prose(1), prose(2)}));
  EXPECT_EQ(near.article_date, gbk("2023年5月17"));
  EXPECT_EQ(near.article_content, content_of({prose(1), prose(2)}));

  // At byte 500 or later: no date, nothing cut.
  std::vector<std::string> lines;
  for (int i = 0; i < 10; ++i) lines.push_back(prose(i));
  lines.push_back("2021-03-04 " + std::string(50, 'x'));
  ArticleInfo far = compute_article(page_with(lines));
  EXPECT_EQ(far.article_date, "");
  EXPECT_EQ(far.article_content, content_of(lines));

  // Not in the block: the first date of the whole cleaned page.
  ArticleInfo page_date =
      compute_article("<p>2019/1/2</p><p>2020.11.30</p>" + page_with({prose(1), prose(2)}));
  EXPECT_EQ(page_date.article_date, "2019/1/2");
  EXPECT_EQ(page_date.article_content, content_of({prose(1), prose(2)}));

  EXPECT_EQ(compute_article(page_with({prose(1), prose(2)})).article_date, "");
}

TEST(ArticleExtraction, DateAroundByte500) {
  // The best text opens with the four blank lines above the body (" \r\n" each), so a date
  // at byte `at` of the best text stands at byte at - 12 of the first body line.
  constexpr int kBlankHead = 12;
  struct Case {
    int at;
    bool taken;
  } cases[] = {{480, true}, {499, true}, {500, false}, {520, false}};
  for (const Case& c : cases) {
    const std::string head(c.at - kBlankHead - 1, 'a');
    std::vector<std::string> lines = {head + "2022-01-02 " + gbk("，，，"), prose(1), prose(2)};
    ArticleInfo article = compute_article(page_with(lines));
    if (c.taken) {
      EXPECT_EQ(article.article_date, "2022-01-02") << c.at;
      EXPECT_EQ(article.article_content, content_of({prose(1), prose(2)})) << c.at;
    } else {
      EXPECT_EQ(article.article_date, "") << c.at;
      EXPECT_EQ(article.article_content, content_of(lines)) << c.at;
    }
  }
}

TEST(ArticleExtraction, TrailerCut) {
  const std::string body = prose(1) + "\r\n" + prose(2);
  struct Case {
    std::string last_line;
    std::string expected_tail;
  } cases[] = {
      // Cut right after the last "。" before the trailer mark.
      {gbk("结束了。（来源：某某日报）"), gbk("结束了。")},
      // No sentence end before the mark in the last line, but the prose lines end in "。".
      {gbk("来源：某某日报"), ""},
      // The first mark in list order wins: the cut is made against "来源：".
      {gbk("下一页 尾声。来源：报"), gbk("下一页 尾声。")},
  };
  for (const Case& c : cases) {
    const std::string padding(40, 'z');  // keeps the trailer line long, inside the block
    ArticleInfo article = compute_article(page_with({prose(1), prose(2), c.last_line + padding}));
    EXPECT_EQ(article.article_content,
              " " + body + (c.expected_tail.empty() ? "" : "\r\n" + c.expected_tail))
        << c.last_line;
  }
  // Nothing to cut at: the trailer stays.
  const std::string bare =
      std::string(60, 'a') + gbk("，，，，，，") + "\r\n" + gbk("来源：报") + std::string(40, 'z');
  ArticleInfo kept = compute_article(page_with({bare}));
  EXPECT_EQ(kept.article_content, " " + bare);
  // A trailer mark 5000 bytes or more before the end is ignored.
  std::vector<std::string> lines = {prose(1), gbk("来源：报") + std::string(40, 'z')};
  for (int i = 0; i < 90; ++i) lines.push_back(prose(i));
  EXPECT_EQ(compute_article(page_with(lines)).article_content, content_of(lines));
}

// The trailer counts when the best text's length minus the mark's 1-based position is below
// 5000: 4999 bytes after the mark's first byte cut the text, 5000 leave it.
TEST(ArticleExtraction, TrailerReachEndsAt5000Bytes) {
  const std::string mark_line = gbk("结束了。来源：");  // 5 bytes of the mark after its first
  for (size_t after_mark : {4999u, 5000u}) {
    const std::string last = mark_line + std::string(after_mark - 5, 'z');
    const std::string content =
        compute_article(page_with({prose(1), prose(2), last})).article_content;
    EXPECT_EQ(content, after_mark < 5000 ? content_of({prose(1), prose(2), gbk("结束了。")})
                                         : content_of({prose(1), prose(2), last}))
        << after_mark;
  }
}

TEST(ArticleExtraction, EmptyAndOddPages) {
  const ArticleInfo empty = compute_article("");
  EXPECT_EQ(empty, (ArticleInfo{"", "", " "}));
  EXPECT_EQ(compute_article(std::string("\0\0abc", 5)).article_content, " ");
  // A zero byte ends the page.
  std::string page = page_with({prose(1), prose(2)});
  EXPECT_EQ(compute_article(page + std::string(1, '\0') + "junk").article_content,
            content_of({prose(1), prose(2)}));
  EXPECT_EQ(compute_article(page.substr(0, 40) + '\0' + page).article_content, " ");
}

}  // namespace
}  // namespace quill::collector
