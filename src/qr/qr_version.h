// QrVersion: one of the forty symbol versions of the QR standard: its number, its
// error-correction block structure for the levels L, M, Q, H, its total codewords, its
// alignment-pattern centres and the standard's 34 version-information codes.
// Value type; not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qr/ec_blocks.h"

namespace quill::qr {

class ErrorCorrectionLevel;

class QrVersion {
 public:
  // Number 0, no structures, no centres, total 0; carries the 34 version-information codes.
  QrVersion();

  std::int32_t get_version_number() const { return version_number_; }
  std::vector<std::int32_t> get_alignment_centres() const { return alignment_centres_; }
  std::int32_t get_total_codewords() const { return total_codewords_; }
  // The side of the module matrix: 4 times the number plus 17.
  std::int32_t get_dimension() const;
  // Stores the number, the centres and copies of the four structures (L, M, Q, H). The total
  // codewords are summed over L's groups: every level of a version has the same total.
  void init_version(std::int32_t version_number, const std::vector<std::int32_t>& centres,
                    const EcBlocks& level_l, const EcBlocks& level_m, const EcBlocks& level_q,
                    const EcBlocks& level_h);
  // The structure at the level's ordinal; an ordinal outside 1 to 4 is the run-time array
  // error.
  EcBlocks ec_blocks_for_level(const ErrorCorrectionLevel& level) const;
  void load_version_info();
  std::string version_number_to_text() const;

  // The version-information codes of versions 7 to 40, in this order.
  const std::vector<std::int32_t>& version_info() const { return version_info_; }

 private:
  std::int32_t version_number_ = 0;
  std::vector<EcBlocks> ec_blocks_;
  std::int32_t total_codewords_ = 0;
  std::vector<std::int32_t> alignment_centres_;
  std::vector<std::int32_t> version_info_;
};

}  // namespace quill::qr
