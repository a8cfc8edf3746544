/*
 * Runs a randomized cross-check of the gbk_scan searches, replacement and split against the
 * text_ops routines. It uses 2000 rounds of texts up to 39 bytes long, built from a small byte
 * alphabet. The seed is fixed at 7, so a failing text reproduces on every run.
 */
#include "collector/gbk_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "collector/text/text_ops.h"

namespace quill::collector {
namespace {

// The extraction's own character-aware searches must agree with the shared text routines
// (1-based positions there, 0-based offsets here) on text full of double-byte characters,
// stray lead bytes and line breaks.
TEST(GbkScan, AgreesWithTheTextRoutines) {
  const std::string alphabet = "ab\r\n\xB0\xA1\xA3\xAC \x81";
  const std::string sought[] = {"\r\n", "\xA1\r", "a", "\xA3\xAC", "b\xB0", "\r\n\r\n"};
  std::mt19937 rng(7);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const size_t length = pick(40);
    for (size_t i = 0; i < length; ++i) text.push_back(alphabet[pick(alphabet.size())]);
    for (const std::string& s : sought) {
      // from runs from 0 to size+1, so starts at and past the end of the text are compared too.
      const size_t from = pick(text.size() + 2);
      const size_t found = gbk_scan::find(text, s, from);
      const int expected = locate_text(text, s, static_cast<int>(from) + 1);
      // Offsets map to positions by adding 1 (offset 0 is position 1), and npos maps to -1.
      EXPECT_EQ(found == std::string_view::npos ? -1 : static_cast<int>(found) + 1, expected);

      const size_t last = gbk_scan::find_last(text, s);
      const int expected_last = locate_text_last(text, s);
      EXPECT_EQ(last == std::string_view::npos ? -1 : static_cast<int>(last) + 1, expected_last);

      EXPECT_EQ(gbk_scan::replace_all(text, s, "#"),
                replace_in_text(text, s, "#", 1, kReplaceAll, true));

      const auto pieces = gbk_scan::split(text, s);
      const auto expected_pieces = split_text_on(text, s);
      // ASSERT stops this round on a count mismatch before pieces are indexed, printing the text
      // that caused it.
      ASSERT_EQ(pieces.size(), expected_pieces.size()) << text;
      for (size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(pieces[i], expected_pieces[i]);
    }
  }
}

}  // namespace
}  // namespace quill::collector
