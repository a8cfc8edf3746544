// ErrorCorrectionLevel: one of the QR standard's four error-correction levels with its
// two-bit indicator; EcLevelTable: the levels L, M, Q, H and their copies by ordinal.
// Value types; not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quill::qr {

class ErrorCorrectionLevel {
 public:
  // Empty: ordinal 0, bits 0, empty name.
  ErrorCorrectionLevel() = default;

  void init_ec_level(std::int32_t level_ordinal, std::int32_t level_bits,
                     const std::string& level_name);
  // 1 to 4 for L, M, Q, H: the level's position in levels_by_ordinal and in a version's
  // ec_blocks.
  std::int32_t get_level_ordinal() const { return level_ordinal_; }
  std::int32_t get_level_bits() const { return level_bits_; }
  std::string get_level_name() const { return level_name_; }

 private:
  std::int32_t level_ordinal_ = 0;
  std::int32_t level_bits_ = 0;
  std::string level_name_;
};

struct EcLevelTable {
  ErrorCorrectionLevel level_l;  // ordinal 1, bits 01
  ErrorCorrectionLevel level_m;  // ordinal 2, bits 00
  ErrorCorrectionLevel level_q;  // ordinal 3, bits 11
  ErrorCorrectionLevel level_h;  // ordinal 4, bits 10
  // Position k (from 1) holds a copy of the level whose ordinal is k. Start-up gives it four
  // empty levels, which the table building replaces without resizing.
  std::vector<ErrorCorrectionLevel> levels_by_ordinal;
};

}  // namespace quill::qr
