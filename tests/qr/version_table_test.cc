// The version table against the QR standard: its invariants, and the standard's block counts
// and data capacities of every version and level.
#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <utility>
#include <vector>

#include "fatal_capture.h"
#include "module_fixture.h"
#include "qr/ec_level.h"
#include "qr/qr_version.h"

namespace quill::qr {
namespace {

class VersionTableTest : public testing::QrModuleTest {
 protected:
  EcBlocks blocks(int version, int level_ordinal) {
    return qr().version_by_number(version).ec_blocks_for_level(
        qr().ec_level_by_index(level_ordinal));
  }
};

// Codewords of a symbol from its layout: all modules less finder patterns with separators,
// timing patterns, format information with the dark module, alignment patterns (less their
// overlap with the timing patterns) and version information; eight modules a codeword.
int codewords_from_layout(int n) {
  const int side = 4 * n + 17;
  int modules = side * side - 3 * 64 - 2 * (side - 16) - 31;
  if (n >= 2) {
    const int per_side = n / 7 + 2;
    modules -= 25 * (per_side * per_side - 3) - 2 * 5 * (per_side - 2);
  }
  if (n >= 7) modules -= 2 * 18;
  return modules / 8;
}

int data_codewords(const EcBlocks& structure) {
  int data = 0;
  for (const EcBlock& group : structure.get_blocks()) {
    data += group.get_blocks_in_group() * group.get_data_codewords();
  }
  return data;
}

TEST_F(VersionTableTest, EveryLevelAddsUpToTheSymbolsCodewords) {
  ASSERT_EQ(version_list->size(), 40u);
  for (int n = 1; n <= 40; ++n) {
    SCOPED_TRACE(n);
    const QrVersion version = qr().version_by_number(n);
    EXPECT_EQ(version.get_version_number(), n);
    EXPECT_EQ(version.get_total_codewords(), codewords_from_layout(n));
    int previous_data = INT32_MAX;
    for (int level = 1; level <= 4; ++level) {
      const EcBlocks structure = blocks(n, level);
      const int data = data_codewords(structure);
      EXPECT_EQ(data + structure.get_total_ec_codewords(), version.get_total_codewords())
          << "level " << level;
      // Each level up gives more of the symbol to error correction.
      EXPECT_LT(data, previous_data) << "level " << level;
      previous_data = data;
      const auto groups = structure.get_blocks();
      ASSERT_TRUE(groups.size() == 1 || groups.size() == 2);
      if (groups.size() == 2) {
        EXPECT_EQ(groups[1].get_data_codewords(), groups[0].get_data_codewords() + 1)
            << "level " << level;
      }
    }
  }
}

// The standard's error-correction characteristics as block count and data codewords per
// level: with the symbol's total they fix the EC codewords per block and the two groups (the
// longer blocks, one data codeword more, last). A split that keeps the capacity but changes
// the count (4 x 27 as 2 x 54) shows here.
TEST_F(VersionTableTest, BlockCountsAndCapacitiesOfEveryVersionAndLevel) {
  struct Level {
    int blocks, data;
  };
  struct Row {
    int version, total;
    std::array<Level, 4> levels;  // L, M, Q, H
  };
  // clang-format off
  const Row rows[] = {
      {1, 26, {{{1, 19}, {1, 16}, {1, 13}, {1, 9}}}},
      {2, 44, {{{1, 34}, {1, 28}, {1, 22}, {1, 16}}}},
      {3, 70, {{{1, 55}, {1, 44}, {2, 34}, {2, 26}}}},
      {4, 100, {{{1, 80}, {2, 64}, {2, 48}, {4, 36}}}},
      {5, 134, {{{1, 108}, {2, 86}, {4, 62}, {4, 46}}}},
      {6, 172, {{{2, 136}, {4, 108}, {4, 76}, {4, 60}}}},
      {7, 196, {{{2, 156}, {4, 124}, {6, 88}, {5, 66}}}},
      {8, 242, {{{2, 194}, {4, 154}, {6, 110}, {6, 86}}}},
      {9, 292, {{{2, 232}, {5, 182}, {8, 132}, {8, 100}}}},
      {10, 346, {{{4, 274}, {5, 216}, {8, 154}, {8, 122}}}},
      {11, 404, {{{4, 324}, {5, 254}, {8, 180}, {11, 140}}}},
      {12, 466, {{{4, 370}, {8, 290}, {10, 206}, {11, 158}}}},
      {13, 532, {{{4, 428}, {9, 334}, {12, 244}, {16, 180}}}},
      {14, 581, {{{4, 461}, {9, 365}, {16, 261}, {16, 197}}}},
      {15, 655, {{{6, 523}, {10, 415}, {12, 295}, {18, 223}}}},
      {16, 733, {{{6, 589}, {10, 453}, {17, 325}, {16, 253}}}},
      {17, 815, {{{6, 647}, {11, 507}, {16, 367}, {19, 283}}}},
      {18, 901, {{{6, 721}, {13, 563}, {18, 397}, {21, 313}}}},
      {19, 991, {{{7, 795}, {14, 627}, {21, 445}, {25, 341}}}},
      {20, 1085, {{{8, 861}, {16, 669}, {20, 485}, {25, 385}}}},
      {21, 1156, {{{8, 932}, {17, 714}, {23, 512}, {25, 406}}}},
      {22, 1258, {{{9, 1006}, {17, 782}, {23, 568}, {34, 442}}}},
      {23, 1364, {{{9, 1094}, {18, 860}, {25, 614}, {30, 464}}}},
      {24, 1474, {{{10, 1174}, {20, 914}, {27, 664}, {32, 514}}}},
      {25, 1588, {{{12, 1276}, {21, 1000}, {29, 718}, {35, 538}}}},
      {26, 1706, {{{12, 1370}, {23, 1062}, {34, 754}, {37, 596}}}},
      {27, 1828, {{{12, 1468}, {25, 1128}, {34, 808}, {40, 628}}}},
      {28, 1921, {{{13, 1531}, {26, 1193}, {35, 871}, {42, 661}}}},
      {29, 2051, {{{14, 1631}, {28, 1267}, {38, 911}, {45, 701}}}},
      {30, 2185, {{{15, 1735}, {29, 1373}, {40, 985}, {48, 745}}}},
      {31, 2323, {{{16, 1843}, {31, 1455}, {43, 1033}, {51, 793}}}},
      {32, 2465, {{{17, 1955}, {33, 1541}, {45, 1115}, {54, 845}}}},
      {33, 2611, {{{18, 2071}, {35, 1631}, {48, 1171}, {57, 901}}}},
      {34, 2761, {{{19, 2191}, {37, 1725}, {51, 1231}, {60, 961}}}},
      {35, 2876, {{{19, 2306}, {38, 1812}, {53, 1286}, {63, 986}}}},
      {36, 3034, {{{20, 2434}, {40, 1914}, {56, 1354}, {66, 1054}}}},
      {37, 3196, {{{21, 2566}, {43, 1992}, {59, 1426}, {70, 1096}}}},
      {38, 3362, {{{22, 2702}, {45, 2102}, {62, 1502}, {74, 1142}}}},
      {39, 3532, {{{24, 2812}, {47, 2216}, {65, 1582}, {77, 1222}}}},
      {40, 3706, {{{25, 2956}, {49, 2334}, {68, 1666}, {81, 1276}}}},
  };
  // clang-format on
  ASSERT_EQ(std::size(rows), 40u);
  for (const Row& row : rows) {
    EXPECT_EQ(qr().version_by_number(row.version).get_total_codewords(), row.total)
        << "version " << row.version;
    for (int level = 1; level <= 4; ++level) {
      SCOPED_TRACE(::testing::Message() << "version " << row.version << " level " << level);
      const Level& expected = row.levels[level - 1];
      const EcBlocks structure = blocks(row.version, level);
      EXPECT_EQ(structure.get_block_count(), expected.blocks);
      EXPECT_EQ(data_codewords(structure), expected.data);
      const int ec_total = row.total - expected.data;
      EXPECT_EQ(structure.get_ec_codewords_per_block() * expected.blocks, ec_total);
      const int shorter = expected.data / expected.blocks;
      const int longer_count = expected.data % expected.blocks;
      std::vector<std::pair<int, int>> groups_expected = {
          {expected.blocks - longer_count, shorter}};
      if (longer_count > 0) groups_expected.emplace_back(longer_count, shorter + 1);
      std::vector<std::pair<int, int>> groups;
      for (const EcBlock& g : structure.get_blocks()) {
        groups.emplace_back(g.get_blocks_in_group(), g.get_data_codewords());
      }
      EXPECT_EQ(groups, groups_expected);
    }
  }
}

// The rows printed beside the table: version, level, EC codewords per block, groups.
TEST_F(VersionTableTest, PrintedRows) {
  struct Row {
    int version, level, ec;
    std::vector<std::pair<int, int>> groups;
  };
  const Row rows[] = {
      {1, 1, 7, {{1, 19}}},
      {1, 2, 10, {{1, 16}}},
      {1, 3, 13, {{1, 13}}},
      {1, 4, 17, {{1, 9}}},
      {5, 1, 26, {{1, 108}}},
      {5, 2, 24, {{2, 43}}},
      {5, 3, 18, {{2, 15}, {2, 16}}},
      {5, 4, 22, {{2, 11}, {2, 12}}},
      {7, 1, 20, {{2, 78}}},
      {7, 2, 18, {{4, 31}}},
      {7, 3, 18, {{2, 14}, {4, 15}}},
      {7, 4, 26, {{4, 13}, {1, 14}}},
      {22, 1, 28, {{2, 111}, {7, 112}}},
      {22, 2, 28, {{17, 46}}},
      {22, 3, 30, {{7, 24}, {16, 25}}},
      {22, 4, 24, {{34, 13}}},
      {40, 1, 30, {{19, 118}, {6, 119}}},
      {40, 2, 28, {{18, 47}, {31, 48}}},
      {40, 3, 30, {{34, 24}, {34, 25}}},
      {40, 4, 30, {{20, 15}, {61, 16}}},
      {21, 2, 26, {{17, 42}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "version " << row.version << " level " << row.level);
    const EcBlocks structure = blocks(row.version, row.level);
    EXPECT_EQ(structure.get_ec_codewords_per_block(), row.ec);
    std::vector<std::pair<int, int>> groups;
    for (const EcBlock& g : structure.get_blocks()) {
      groups.emplace_back(g.get_blocks_in_group(), g.get_data_codewords());
    }
    EXPECT_EQ(groups, row.groups);
  }
  EXPECT_EQ(blocks(40, 4).get_block_count(), 81);
  EXPECT_EQ(blocks(40, 4).get_total_ec_codewords(), 2430);
  const int totals[][2] = {{1, 26}, {5, 134}, {7, 196}, {40, 3706}};
  for (const auto& [n, total] : totals) {
    EXPECT_EQ(qr().version_by_number(n).get_total_codewords(), total);
  }
}

TEST_F(VersionTableTest, AlignmentCentres) {
  EXPECT_TRUE(qr().version_by_number(1).get_alignment_centres().empty());
  for (int n = 2; n <= 40; ++n) {
    SCOPED_TRACE(n);
    const auto centres = qr().version_by_number(n).get_alignment_centres();
    const int count = n / 7 + 2;
    ASSERT_EQ(static_cast<int>(centres.size()), count);
    EXPECT_EQ(centres.front(), 6);
    EXPECT_EQ(centres.back(), 4 * n + 10);
    // Evenly spaced back from the far end by an even step, the rest left to the gap next
    // to 6; the step is the smallest even one that keeps that gap from being larger, except
    // in version 32, whose step the standard gives as 26.
    const int step = n == 32 ? 26 : (4 * n + 2 * count + 1) / (2 * count - 2) * 2;
    for (int i = 2; i < count; ++i) EXPECT_EQ(centres[i] - centres[i - 1], step) << i;
    EXPECT_GT(centres[1] - centres[0], 0);
  }
  EXPECT_EQ(qr().version_by_number(23).get_alignment_centres(),
            (std::vector<std::int32_t>{6, 30, 54, 78, 102}));
  EXPECT_EQ(qr().version_by_number(39).get_alignment_centres(),
            (std::vector<std::int32_t>{6, 26, 54, 82, 110, 138, 166}));
}

// BCH(18, 6) remainder of the version number with the generator 0x1F25.
std::int32_t version_code(std::int32_t version) {
  std::int32_t remainder = version << 12;
  for (int bit = 17; bit >= 12; --bit) {
    if (remainder & (1 << bit)) remainder ^= 0x1F25 << (bit - 12);
  }
  return (version << 12) | remainder;
}

TEST_F(VersionTableTest, VersionInformationCodes) {
  std::vector<std::int32_t> expected;
  for (int v = 7; v <= 40; ++v) expected.push_back(version_code(v));
  ASSERT_EQ(expected.front(), 31892);
  ASSERT_EQ(expected.back(), 167017);
  EXPECT_EQ(QrVersion().version_info(), expected);  // every object carries them from birth
  for (int n : {1, 6, 7, 40}) EXPECT_EQ(qr().version_by_number(n).version_info(), expected);
}

TEST(QrVersionTest, FreshVersionAndDimension) {
  QrVersion version;
  EXPECT_EQ(version.get_version_number(), 0);
  EXPECT_EQ(version.get_total_codewords(), 0);
  EXPECT_TRUE(version.get_alignment_centres().empty());
  EcBlock group;
  group.init_ec_block(2, 10);
  EcBlocks l;
  l.init_one_group(5, group);
  version.init_version(40, {6, 170}, l, EcBlocks(), EcBlocks(), EcBlocks());
  EXPECT_EQ(version.get_dimension(), 177);
  EXPECT_EQ(version.version_number_to_text(), "40");
  EXPECT_EQ(version.get_total_codewords(), 30);  // summed over L only
}

TEST(QrVersionTest, LevelOrdinalOutsideOneToFourIsARuntimeError) {
  testing::FatalCapture capture;
  const QrVersion version;
  ErrorCorrectionLevel level;  // ordinal 0
  EXPECT_TRUE(testing::is_runtime_error(
      capture.expect_fatal([&] { version.ec_blocks_for_level(level); }), 4));
  level.init_ec_level(1, 1, "L");  // the fresh object holds no structures yet
  EXPECT_TRUE(testing::is_runtime_error(
      capture.expect_fatal([&] { version.ec_blocks_for_level(level); }), 1));
}

}  // namespace
}  // namespace quill::qr
