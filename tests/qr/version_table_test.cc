// The version table against the QR standard, checked by its invariants rather than by
// restating the data.
#include <gtest/gtest.h>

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

TEST_F(VersionTableTest, DataCapacitiesOfVersions1_10_40) {
  const int expected[][4] = {{19, 16, 13, 9}, {274, 216, 154, 122}, {2956, 2334, 1666, 1276}};
  const int versions[] = {1, 10, 40};
  for (int i = 0; i < 3; ++i) {
    for (int level = 1; level <= 4; ++level) {
      EXPECT_EQ(data_codewords(blocks(versions[i], level)), expected[i][level - 1])
          << "version " << versions[i] << " level " << level;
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
