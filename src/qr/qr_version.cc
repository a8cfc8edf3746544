/*
 * Describes one QR version. init_version copies the four per-level structures and the centres and
 * derives the total codewords, and ec_blocks_for_level returns a copy of one structure chosen by
 * level ordinal. Every instance, even a default-constructed one, parses the version-information
 * text in its constructor.
 */
#include "qr/qr_version.h"

#include "qr/checked_index.h"
#include "qr/ec_level.h"
#include "qr/split_text.h"
#include "qr/version_data.h"

namespace quill::qr {

QrVersion::QrVersion() { load_version_info(); }

// Version 1 gives 21 and version 40 gives 177.
std::int32_t QrVersion::get_dimension() const { return 4 * version_number_ + 17; }

void QrVersion::init_version(std::int32_t version_number, const std::vector<std::int32_t>& centres,
                             const EcBlocks& level_l, const EcBlocks& level_m,
                             const EcBlocks& level_q, const EcBlocks& level_h) {
  version_number_ = version_number;
  alignment_centres_ = centres;
  // The order L, M, Q, H matches level ordinals 1 to 4 as element_at reads them.
  ec_blocks_ = {level_l, level_m, level_q, level_h};
  std::int32_t total = 0;
  // Each group adds blocks times (data plus EC codewords per block): one group of 1 block with 19
  // data and 7 EC codewords gives 26.
  for (const EcBlock& group : level_l.get_blocks()) {
    total += group.get_blocks_in_group() *
             (group.get_data_codewords() + level_l.get_ec_codewords_per_block());
  }
  total_codewords_ = total;
}

EcBlocks QrVersion::ec_blocks_for_level(const ErrorCorrectionLevel& level) const {
  return element_at(ec_blocks_, level.get_level_ordinal());
}

void QrVersion::load_version_info() {
  // Uses the default "," separator; each construction parses the text again.
  version_info_ = split_text_to_ints(kVersionInfoText).int_items;
}

std::string QrVersion::version_number_to_text() const { return std::to_string(version_number_); }

}  // namespace quill::qr
