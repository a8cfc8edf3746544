// QrMode: one encoding mode of the QR standard with its four-bit mode indicator and the
// lengths of its character-count indicator; ModeTable: the numeric, alphanumeric and byte
// modes, the only ones the module knows. Value types; not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quill::qr {

class QrVersion;

class QrMode {
 public:
  // Empty: no count lengths, mode bits 0, empty name.
  QrMode() = default;

  // Count lengths for versions 1 to 9, 10 to 26 and 27 to 40, in this order.
  void init_mode(const std::vector<std::int32_t>& count_bits, std::int32_t mode_bits,
                 const std::string& mode_name);
  // The count length for the version's number: first entry up to 9 (0 and below included),
  // second from 10 to 26, third above. A missing entry is the run-time array error.
  std::int32_t count_bits_for_version(const QrVersion& version) const;
  std::int32_t get_mode_bits() const { return mode_bits_; }
  std::string get_mode_name() const { return mode_name_; }
  std::string mode_to_text() const { return mode_name_; }

 private:
  std::vector<std::int32_t> count_bits_;
  std::int32_t mode_bits_ = 0;
  std::string mode_name_;
};

struct ModeTable {
  QrMode numeric_mode;       // "数字", bits 1, counts 10, 12, 14
  QrMode alphanumeric_mode;  // "字母数字", bits 2, counts 9, 11, 13
  QrMode byte_mode;          // "字节", bits 4, counts 8, 16, 16
};

}  // namespace quill::qr
