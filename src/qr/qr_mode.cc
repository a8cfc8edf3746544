/*
 * Holds one mode's count lengths, indicator bits and name, all set by one call, and maps a version
 * number to one of three count-length bands.
 */
#include "qr/qr_mode.h"

#include "qr/checked_index.h"
#include "qr/qr_version.h"

namespace quill::qr {

void QrMode::init_mode(const std::vector<std::int32_t>& count_bits, std::int32_t mode_bits,
                       const std::string& mode_name) {
  count_bits_ = count_bits;
  mode_bits_ = mode_bits;
  mode_name_ = mode_name;
}

std::int32_t QrMode::count_bits_for_version(const QrVersion& version) const {
  const std::int32_t number = version.get_version_number();
  // Version 10 gives position 2 and version 27 gives 3; element_at counts from 1, so these pick
  // the second and third entries.
  const int position = number <= 9 ? 1 : number <= 26 ? 2 : 3;
  return element_at(count_bits_, position);
}

}  // namespace quill::qr
