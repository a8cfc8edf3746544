/*
 * Records the block layout of one version at one level. Each EcBlock is a count of blocks sharing
 * one data-codeword size. EcBlocks sums the counts over its groups and multiplies by the
 * error-correction codewords per block.
 */
#include "qr/ec_blocks.h"

namespace quill::qr {

void EcBlock::init_ec_block(std::int32_t blocks_in_group, std::int32_t data_codewords) {
  blocks_in_group_ = blocks_in_group;
  data_codewords_ = data_codewords;
}

void EcBlocks::init_one_group(std::int32_t ec_codewords_per_block, const EcBlock& group) {
  ec_codewords_per_block_ = ec_codewords_per_block;
  // Replaces any earlier groups rather than adding to them.
  blocks_ = {group};
}

void EcBlocks::init_two_groups(std::int32_t ec_codewords_per_block, const EcBlock& first,
                               const EcBlock& second) {
  ec_codewords_per_block_ = ec_codewords_per_block;
  blocks_ = {first, second};
}

std::int32_t EcBlocks::get_block_count() const {
  std::int32_t count = 0;
  for (const EcBlock& group : blocks_) count += group.get_blocks_in_group();
  return count;
}

std::int32_t EcBlocks::get_total_ec_codewords() const {
  // Groups of 2 and 3 blocks with 18 codewords per block give 5 × 18 = 90.
  return ec_codewords_per_block_ * get_block_count();
}

}  // namespace quill::qr
