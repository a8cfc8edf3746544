// The QR standard's tables for the forty versions, as data: error-correction block structure
// per level, alignment-pattern centres, and the version-information codes. Read by
// build_version_table and QrVersion; constant, so any thread.
#pragma once

#include <array>
#include <cstdint>

namespace quill::qr {

// One level of one version: EC codewords per block, then one or two groups of blocks
// (number of blocks, data codewords per block); second_blocks is 0 for one group.
struct LevelRow {
  std::int32_t ec_codewords_per_block;
  std::int32_t first_blocks;
  std::int32_t first_data_codewords;
  std::int32_t second_blocks;
  std::int32_t second_data_codewords;
};

struct VersionRow {
  const char* alignment_centres;   // decimal numbers separated by ","; empty for version 1
  std::array<LevelRow, 4> levels;  // L, M, Q, H
};

inline constexpr int kVersionCount = 40;

// Position n - 1 holds version n.
extern const std::array<VersionRow, kVersionCount> kVersionRows;

// The 18-bit version-information codes of versions 7 to 40, separated by ",".
extern const char* const kVersionInfoText;

}  // namespace quill::qr
