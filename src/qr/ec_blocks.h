// EcBlock and EcBlocks: the error-correction block structure of one QR version at one level.
// An EcBlock is a group of blocks of equal size; EcBlocks holds one group, or two with the
// shorter blocks first, and the error-correction codewords of every block.
// Value types; not synchronised.
#pragma once

#include <cstdint>
#include <vector>

namespace quill::qr {

class EcBlock {
 public:
  EcBlock() = default;  // 0 blocks of 0 data codewords

  void init_ec_block(std::int32_t blocks_in_group, std::int32_t data_codewords);
  std::int32_t get_blocks_in_group() const { return blocks_in_group_; }
  std::int32_t get_data_codewords() const { return data_codewords_; }

 private:
  std::int32_t blocks_in_group_ = 0;
  std::int32_t data_codewords_ = 0;  // in each block of the group
};

class EcBlocks {
 public:
  EcBlocks() = default;  // 0 codewords per block, no groups

  void init_one_group(std::int32_t ec_codewords_per_block, const EcBlock& group);
  void init_two_groups(std::int32_t ec_codewords_per_block, const EcBlock& first,
                       const EcBlock& second);
  std::int32_t get_ec_codewords_per_block() const { return ec_codewords_per_block_; }
  // Blocks over all groups.
  std::int32_t get_block_count() const;
  std::int32_t get_total_ec_codewords() const;
  std::vector<EcBlock> get_blocks() const { return blocks_; }

 private:
  std::int32_t ec_codewords_per_block_ = 0;
  std::vector<EcBlock> blocks_;
};

}  // namespace quill::qr
