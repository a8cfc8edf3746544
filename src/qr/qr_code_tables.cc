// The QR-code class's methods that build and look up the module's global tables.
#include "collector/text/numbers.h"
#include "platform/gbk.h"
#include "qr/checked_index.h"
#include "qr/exception_report.h"
#include "qr/qr_code.h"
#include "qr/qr_module.h"
#include "qr/split_text.h"
#include "qr/version_data.h"

namespace quill::qr {
namespace {

// Passed to GF256::init_field for the QR field and the Data Matrix field.
constexpr std::int32_t kQrPrimitive = 0x11D;
constexpr std::int32_t kDataMatrixPrimitive = 0x12D;

// Turns one level row into its block structure. A row with second_blocks 0 gets a single group,
// and any other row gets a second group after the first.
EcBlocks level_structure(const LevelRow& row) {
  EcBlock first;
  first.init_ec_block(row.first_blocks, row.first_data_codewords);
  EcBlocks structure;
  if (row.second_blocks == 0) {
    structure.init_one_group(row.ec_codewords_per_block, first);
  } else {
    EcBlock second;
    second.init_ec_block(row.second_blocks, row.second_data_codewords);
    structure.init_two_groups(row.ec_codewords_per_block, first, second);
  }
  return structure;
}

}  // namespace

// reset_int_values runs first and sets the seven values to -1, so is_valid stays false after this
// until they are set.
void QrCode::init_tables() {
  reset_int_values();
  init_modes();
  init_versions();
  init_ec_levels();
  init_galois_fields();
}

// Each field is created on the first call and rebuilt in place on later calls.
void QrCode::init_galois_fields() {
  (qr_field ? *qr_field : qr_field.emplace()).init_field(kQrPrimitive);
  (data_matrix_field ? *data_matrix_field : data_matrix_field.emplace())
      .init_field(kDataMatrixPrimitive);
}

void QrCode::init_modes() { build_mode_table(); }

void QrCode::build_mode_table() {
  static const std::string kNumeric = platform::gbk("数字");
  static const std::string kAlphanumeric = platform::gbk("字母数字");
  static const std::string kByte = platform::gbk("字节");
  const std::string separator = ",";
  // Each text splits into three ints, so "10,12,14" becomes {10, 12, 14}; the list is given to
  // init_mode with the mode's bits.
  const std::vector<std::int32_t> numeric_counts =
      split_text_to_ints("10,12,14", separator).int_items;
  const std::vector<std::int32_t> alphanumeric_counts =
      split_text_to_ints("9,11,13", separator).int_items;
  const std::vector<std::int32_t> byte_counts = split_text_to_ints("8,16,16", separator).int_items;
  // An existing table is reused, so a rebuild overwrites its three entries. The bits 1, 2 and 4
  // passed below are the cases mode_for_bits accepts.
  ModeTable& table = mode_table ? *mode_table : mode_table.emplace();
  QrMode mode;
  mode.init_mode(numeric_counts, 1, kNumeric);
  table.numeric_mode = mode;
  mode.init_mode(alphanumeric_counts, 2, kAlphanumeric);
  table.alphanumeric_mode = mode;
  mode.init_mode(byte_counts, 4, kByte);
  table.byte_mode = mode;
}

void QrCode::init_versions() { build_version_table(); }

QrVersion QrCode::version_by_number(std::int32_t version_number) const {
  static const std::string kMethod = platform::gbk("取版本_通过版本号");
  static const std::string kOutOfRange = platform::gbk("版本号不在0到40之间。当前版本号：");
  // An unbuilt or empty list is reported like an out-of-range number, before element_at could end
  // the program with the array error.
  const bool listed = version_list && !version_list->empty();
  if (version_number < 1 || version_number > kVersionCount || !listed) {
    report_exception(
        make_exception_info(class_label_, kMethod, kOutOfRange + std::to_string(version_number)),
        1);
  }
  // The position counts from 1, so version n is vector element n - 1, which build_version_table
  // filled in order.
  return element_at(*version_list, version_number);
}

QrVersion QrCode::version_by_dimension(std::int32_t dimension) const {
  static const std::string kMethod = platform::gbk("取版本_通过维长度");
  static const std::string kBadSide = platform::gbk("维长度不为4的位数加1。当前维数：");
  // remainder_of keeps the sign of dimension, so a negative side gives a negative remainder and is
  // reported as well.
  const double remainder = collector::remainder_of(dimension, 4);  // sign of dimension
  // The remainder is a double, hence the tolerance. Side 21 passes and gives (21 - 17) shifted
  // right by 2 = 1, and 177 gives 40. Side 181 passes here but is reported as version 41.
  if (collector::absolute_of(remainder - 1) > 0.0000001) {
    report_exception(
        make_exception_info(class_label_, kMethod, kBadSide + std::to_string(dimension)), 1);
  }
  // dimension is positive here, so the subtraction cannot overflow.
  return version_by_number(collector::shift_bits_right(dimension - 17, 2));
}

void QrCode::build_version_table() {
  // The list is built locally and moved in at the end, so the global list changes only once every
  // version is made.
  std::vector<QrVersion> versions(kVersionCount);
  for (int n = 1; n <= kVersionCount; ++n) {
    // kVersionRows counts from 0, so row n - 1 describes version n.
    const VersionRow& row = kVersionRows[n - 1];
    const std::vector<std::int32_t> centres =
        split_text_to_ints(row.alignment_centres, std::string(",")).int_items;
    // levels[0] to levels[3] go in the order L, M, Q, H, matching the ordinals 1 to 4 that index a
    // version's ec_blocks.
    versions[n - 1].init_version(n, centres, level_structure(row.levels[0]),
                                 level_structure(row.levels[1]), level_structure(row.levels[2]),
                                 level_structure(row.levels[3]));
  }
  (version_list ? *version_list : version_list.emplace()) = std::move(versions);
}

void QrCode::init_ec_levels() { build_ec_level_table(); }

ErrorCorrectionLevel QrCode::ec_level_by_index(std::int32_t index) const {
  static const std::string kMethod = platform::gbk("取容错级别_按索引");
  static const std::string kBadIndex = platform::gbk("索引异常。当前索引：");
  // With no table the count is 0, so any index is reported before the dereference below.
  const std::int64_t count = ec_level_table ? ec_level_table->levels_by_ordinal.size() : 0;
  if (index < 1 || index > count) {
    report_exception(make_exception_info(class_label_, kMethod, kBadIndex + std::to_string(index)),
                     1);
  }
  return element_at(ec_level_table->levels_by_ordinal, index);
}

void QrCode::build_ec_level_table() {
  // A new table starts from empty_ec_level_table, which must hold four positions for the
  // element_at writes below; an existing table is reused.
  EcLevelTable& table =
      ec_level_table ? *ec_level_table : ec_level_table.emplace(empty_ec_level_table());
  // Ordinals follow the order L, M, Q, H, but the indicator bits do not: L is 01 and M is 00.
  table.level_l.init_ec_level(1, 1, "L");
  table.level_m.init_ec_level(2, 0, "M");
  table.level_q.init_ec_level(3, 3, "Q");
  table.level_h.init_ec_level(4, 2, "H");
  // The array already has its four positions; it is not resized.
  element_at(table.levels_by_ordinal, 1) = table.level_l;
  element_at(table.levels_by_ordinal, 2) = table.level_m;
  element_at(table.levels_by_ordinal, 3) = table.level_q;
  element_at(table.levels_by_ordinal, 4) = table.level_h;
}

}  // namespace quill::qr
