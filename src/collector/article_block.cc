#include "collector/article_block.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "collector/article_extraction.h"
#include "collector/gbk_scan.h"

namespace quill::collector {
namespace {

constexpr int kShortLine = 20;      // a line shorter than this is short
constexpr int kSeedMarkLimit = 2;   // a line with fewer marks is a seed
constexpr int kEdgeRun = 4;         // four short lines in a row end a block
constexpr int kGrowthRunLimit = 4;  // more growth lines in a row than this stop the upward walk
constexpr int kMinBlockMarks = 5;   // a block needs more marks than this
constexpr int kLineBreakWeight = 80;
constexpr int kLongLine = 50;

struct Line {
  size_t offset = 0;
  int length = 0;
  bool is_short = false;
  bool is_seed = false;
  // A character-aware scan of the line steps over its end into the following "\r", so
  // that line break is not seen as one by the scoring.
  bool overshoots = false;
};

// Seed test: marks counted by stepping search from byte 2, each next search two bytes after
// the last hit, blind to marks that begin at byte 9000 or later. Only "fewer than two"
// matters.
bool is_seed_line(std::string_view line) {
  int count = 0;
  int position = 0;
  while (count < kSeedMarkLimit) {
    position = find_nearest_punctuation(line, position + 2);
    if (position <= 0) break;
    ++count;
  }
  return count < kSeedMarkLimit;
}

bool overshoots(std::string_view line) {
  size_t i = 0;
  while (i < line.size()) i += gbk_scan::char_step(line, i);
  return i > line.size();
}

std::vector<Line> cut_lines(std::string_view text) {
  std::vector<Line> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find("\r\n", begin);
    if (end == std::string_view::npos) end = text.size();
    Line line;
    line.offset = begin;
    line.length = static_cast<int>(end - begin);
    lines.push_back(line);
    begin = end + 2;
  }
  for (Line& line : lines) {
    std::string_view bytes = text.substr(line.offset, line.length);
    line.is_short = line.length < kShortLine;
    line.is_seed = is_seed_line(bytes);
    line.overshoots = overshoots(bytes);
  }
  return lines;
}

// First line of the block grown upward from seed k, or lines.size() for none.
size_t upper_edge(const std::vector<Line>& lines, size_t k) {
  int short_run = 0;
  int growth_run = 0;
  int previous_length = 0;
  for (size_t j = k + 1; j-- > 0;) {
    const Line& line = lines[j];
    short_run = line.is_short ? short_run + 1 : 0;
    if (line.length > 8 && line.length >= previous_length - 7) {
      if (++growth_run > kGrowthRunLimit) return j + 3;
    } else {
      growth_run = 0;
    }
    previous_length = line.length;
    if (short_run >= kEdgeRun) return j + 3;
  }
  return 1;
}

// Last line of the block grown downward from seed k, or -1 when no run of four short lines
// follows it.
int64_t lower_edge(const std::vector<Line>& lines, size_t k) {
  int short_run = 0;
  for (size_t f = k + 1; f < lines.size(); ++f) {
    short_run = lines[f].is_short ? short_run + 1 : 0;
    if (short_run == kEdgeRun) return static_cast<int64_t>(f) - kEdgeRun;
  }
  return -1;
}

bool has_long_line(std::string_view block) {
  for (std::string_view piece : gbk_scan::split(block, "\r\n")) {
    if (piece.size() > kLongLine) return true;
  }
  return false;
}

}  // namespace

std::string_view find_best_block(std::string_view text) {
  const std::vector<Line> lines = cut_lines(text);
  const size_t n = lines.size();
  // Prefix sums: marks, and line breaks that the scoring does not see.
  std::vector<int64_t> marks(n + 1, 0);
  std::vector<int64_t> unseen_breaks(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    marks[i + 1] = marks[i] + count_punctuation(text.substr(lines[i].offset, lines[i].length));
    unseen_breaks[i + 1] = unseen_breaks[i] + (lines[i].overshoots ? 1 : 0);
  }

  std::string_view best;
  int64_t best_score = 0;
  std::set<std::pair<size_t, size_t>> rejected;  // blocks refused for their content
  for (size_t k = 0; k < n; ++k) {
    if (!lines[k].is_seed) continue;
    const int64_t end = lower_edge(lines, k);
    if (end < 0) continue;
    const size_t begin = upper_edge(lines, k);
    if (static_cast<int64_t>(begin) > end) continue;  // empty block
    const size_t last = static_cast<size_t>(end);
    if (marks[last + 1] - marks[begin] <= kMinBlockMarks) continue;
    const size_t block_end = lines[last].offset + lines[last].length;
    const std::string_view block =
        text.substr(lines[begin].offset, block_end - lines[begin].offset);
    const int64_t breaks = static_cast<int64_t>(last - begin);
    const int64_t seen = breaks - (unseen_breaks[last] - unseen_breaks[begin]);
    const int64_t score = static_cast<int64_t>(block.size()) + (kLineBreakWeight - 2) * seen;
    if (score <= best_score) continue;
    if (rejected.count({begin, last})) continue;
    if (gbk_scan::find(block, "CopyRight", 0, /*fold=*/true) != std::string_view::npos ||
        !has_long_line(block)) {
      rejected.insert({begin, last});
      continue;
    }
    best = block;
    best_score = score;
  }
  return best;
}

}  // namespace quill::collector
