/*
 * Holds an error-correction level's ordinal, two-bit indicator and name, all set together by
 * init_ec_level.
 */
#include "qr/ec_level.h"

namespace quill::qr {

void ErrorCorrectionLevel::init_ec_level(std::int32_t level_ordinal, std::int32_t level_bits,
                                         const std::string& level_name) {
  level_ordinal_ = level_ordinal;
  level_bits_ = level_bits;
  level_name_ = level_name;
}

}  // namespace quill::qr
