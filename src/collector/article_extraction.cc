#include "collector/article_extraction.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "collector/article_block.h"
#include "collector/gbk_scan.h"
#include "collector/globals.h"
#include "collector/pattern_replace.h"
#include "collector/text/delays.h"
#include "platform/gbk.h"

namespace quill::collector {
namespace {

using platform::gbk;
constexpr size_t npos = std::string_view::npos;

constexpr int kNearestLimit = 9000;  // marks beginning this far into a line are not seen
constexpr size_t kTitleLimit = 99999;
constexpr size_t kDateHead = 500;       // a date further into the block is ignored
constexpr size_t kTrailerReach = 5000;  // a trailer mark further from the end is ignored

std::vector<std::string> build_marks() {
  // One "_"-separated list, split at "_": the ten full-width marks, five ASCII ones, then
  // "、" once more and three ASCII ones.
  const std::string joined = gbk("，_．_：_！_？_、_；_（_）_＂_,_._:_!_?_、_;_(_)");
  std::vector<std::string> marks;
  for (std::string_view piece : gbk_scan::split(joined, "_")) marks.emplace_back(piece);
  return marks;
}

// Lookup for "a mark begins here": a one-byte mark, or the lead byte of a two-byte mark
// whose second byte is checked separately. Counts give how many list entries start here.
struct MarkTable {
  std::array<uint8_t, 256> single{};      // entries that are this one byte
  std::array<uint8_t, 65536> two_byte{};  // entries that are these two bytes
  std::array<bool, 256> lead{};           // a two-byte entry starts with this byte
  MarkTable() {
    for (const std::string& mark : punctuation_mark_list()) {
      const auto b0 = static_cast<unsigned char>(mark[0]);
      if (mark.size() == 1) {
        ++single[b0];
      } else {
        ++two_byte[b0 * 256 + static_cast<unsigned char>(mark[1])];
        lead[b0] = true;
      }
    }
  }
  int starting_at(std::string_view text, size_t i) const {
    const auto b0 = static_cast<unsigned char>(text[i]);
    int count = single[b0];
    if (lead[b0] && i + 1 < text.size()) {
      count += two_byte[b0 * 256 + static_cast<unsigned char>(text[i + 1])];
    }
    return count;
  }
};

const MarkTable& mark_table() {
  static const MarkTable table;
  return table;
}

std::string take_title(std::string_view page_text) {
  const size_t open = gbk_scan::find(page_text, "<title>");
  if (open == npos) return {};
  const size_t from = open + 7;
  const size_t close = gbk_scan::find(page_text, "</title>", from);
  if (close == npos) return {};
  std::string_view title = page_text.substr(from, close - from);
  size_t cut = kTitleLimit;
  for (std::string_view separator : {"-", "_", ",", "(", " "}) {
    cut = std::min(cut, gbk_scan::find(title, separator));
  }
  return std::string(title.substr(0, cut));
}

std::string strip_markup(std::string_view page_text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kRules = {{
      {R"(<!DOCTYPE.*?>)", ""},
      {R"(<div.*?>)", "\r\n"},
      {R"(</p>)", "\r\n"},
      {R"(<br.*?>)", "\r\n"},
      {R"(<!--.*?-->)", ""},
      {R"(<script.*?>.*?<\/script>)", ""},
      {R"(<style.*?>.*?<\/style>)", ""},
      {R"(<ul.*?>.*?<\/ul>)", ""},
      {R"(<.*?>)", ""},
      {R"(&.{1,5};|&#.{1,5};)", ""},
      {R"(&\w{3,10};)", ""},
  }};
  std::string text(page_text);
  for (const auto& [pattern, replacement] : kRules) {
    text = replace_by_regex(text, pattern, replacement);
  }
  return text;
}

std::string normalise_lines(std::string text) {
  text = gbk_scan::replace_all(text, "\r\n\r\n", "\r\n");
  text = gbk_scan::replace_all(text, "\r\n", "\n");
  text = gbk_scan::replace_all(text, "\r", "\n");
  text = gbk_scan::replace_all(text, "\n", "\r\n");
  text = gbk_scan::replace_all(text, "\t", "");
  return collapse_repeated_byte(text, ' ');
}

// The date pattern needs an ASCII "20" and two ASCII digits; most texts have none, and
// then the search can be skipped.
bool may_hold_date(std::string_view text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t p = text.find("20"); p != npos; p = text.find("20", p + 1)) {
    if (p + 3 < text.size() && digit(text[p + 2]) && digit(text[p + 3])) return true;
  }
  return false;
}

std::string first_date(std::string_view text) {
  // Never destroyed: threads and exit routines may use it during static teardown.
  static const std::string& kDatePattern =
      *new std::string(gbk(R"(20\d{2}[\-\/年,\.]\d{1,2}[\-\/月,\.]\d{1,2})"));
  if (!may_hold_date(text)) return {};
  return find_first_regex_match(text, kDatePattern, false);
}

std::string_view cut_trailer(std::string_view best) {
  using Marks = std::array<std::string, 9>;
  using Ends = std::array<std::string, 4>;
  static const Marks& kTrailerMarks =
      *new Marks{gbk("来源："), gbk("编辑："), gbk("编辑:"),  gbk("来源:"), gbk("下一页"),
                 gbk("上一篇"), gbk("下一篇"), gbk("上一页"), gbk("第1页")};
  static const Ends& kSentenceEnds = *new Ends{gbk("。"), gbk("（"), "(", "."};
  for (const std::string& mark : kTrailerMarks) {
    const size_t q = gbk_scan::find_last(best, mark);
    if (q == npos) continue;
    if (best.size() - q - 1 >= kTrailerReach) return best;
    for (const std::string& end : kSentenceEnds) {
      const size_t c = gbk_scan::find_last(best, end, q);
      if (c != npos) return best.substr(0, c + end.size());
    }
    return best;
  }
  return best;
}

std::string build_content(std::string_view best) {
  const std::vector<std::string_view> lines = gbk_scan::split(best, "\r\n");
  auto holds_something = [](std::string_view line) { return line.find_first_not_of(' ') != npos; };
  const auto first = std::find_if(lines.begin(), lines.end(), holds_something);
  if (first == lines.end()) return " ";
  const auto last = std::find_if(lines.rbegin(), lines.rend(), holds_something).base();
  std::string content = " ";
  for (auto it = first; it != last; ++it) {
    if (it != first) content += "\r\n";
    content.append(*it);
  }
  return content;
}

}  // namespace

const std::vector<std::string>& punctuation_mark_list() {
  static const std::vector<std::string>& marks = *new std::vector<std::string>(build_marks());
  return marks;
}

std::string collapse_repeated_byte(std::string_view text, int byte_value) {
  const char value = static_cast<char>(byte_value);
  std::string out;
  out.reserve(text.size());
  bool after_other = false;
  for (char c : text) {
    if (c == '\0') break;  // the result is a text: it ends at a zero byte
    if (c == value) {
      if (after_other) out.push_back(c);
      after_other = false;
    } else {
      out.push_back(c);
      after_other = true;
    }
  }
  return out;
}

int find_nearest_punctuation(std::string_view line, int start) {
  const MarkTable& table = mark_table();
  const size_t limit = std::min<size_t>(line.size(), kNearestLimit - 1);
  for (size_t i = start <= 1 ? 0 : static_cast<size_t>(start - 1); i < limit; ++i) {
    if (table.starting_at(line, i) > 0) return static_cast<int>(i + 1);
  }
  return -1;
}

int count_punctuation(std::string_view bytes) {
  const MarkTable& table = mark_table();
  int total = 0;
  for (size_t i = 0; i < bytes.size(); ++i) total += table.starting_at(bytes, i);
  return total;
}

ArticleInfo compute_article(std::string_view page) {
  if (!page.empty() && page[0] == '\n') page.remove_prefix(1);
  page = page.substr(0, page.find('\0'));

  ArticleInfo article;
  article.article_title = take_title(page);
  const std::string text = normalise_lines(strip_markup(page));
  std::string_view best = find_best_block(text);

  const std::string date = first_date(best);
  if (!date.empty()) {
    const size_t p = gbk_scan::find(best, date);
    if (p == npos || p + 1 < kDateHead) {
      article.article_date = date;
      if (p != npos) {
        const size_t line_end = gbk_scan::find(best, "\r\n", p);
        if (line_end != npos) best.remove_prefix(line_end + 2);
      }
    }
  } else {
    article.article_date = first_date(text);
  }

  article.article_content = build_content(cut_trailer(best));
  return article;
}

}  // namespace quill::collector

namespace quill::collector {

ArticleInfo extract_article(std::string_view page) {
  punctuation_marks = punctuation_mark_list();
  ArticleInfo article = compute_article(page);
  // Holding extraction_lock through this wait limits extraction to ten pages a second.
  delay_with_events(100);
  return article;
}

}  // namespace quill::collector
