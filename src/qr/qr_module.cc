/*
 * Defines the module's globals as optionals, so each can be emplaced by an init function and reset
 * by a free function on its own. init_qr_module depends on qr_code_object and builds it when
 * absent.
 */
#include "qr/qr_module.h"

#include "platform/gbk.h"

namespace quill::qr {

std::string qr_module_name;
std::optional<QrCode> qr_code_object;
std::optional<GF256> qr_field;
std::optional<GF256> data_matrix_field;
std::optional<ModeTable> mode_table;
std::optional<std::vector<QrVersion>> version_list;
std::optional<EcLevelTable> ec_level_table;

EcLevelTable empty_ec_level_table() {
  EcLevelTable table;
  // Four default-constructed entries, one for each ordinal from 1 to 4.
  table.levels_by_ordinal.assign(4, ErrorCorrectionLevel());
  return table;
}

void build_qr_code_object() { qr_code_object.emplace(); }

void free_qr_program_objects() {
  // Swapping with a temporary releases the string's buffer, not just its length.
  std::string().swap(qr_module_name);
  qr_code_object.reset();
}

void init_global_variables() {
  qr_field.emplace();
  data_matrix_field.emplace();
  mode_table.emplace();
  version_list.emplace();
  // Built through empty_ec_level_table so the by-ordinal list has its four entries rather than
  // none.
  ec_level_table.emplace(empty_ec_level_table());
}

std::int32_t init_qr_module() {
  qr_module_name = platform::gbk("二维码模块");
  // Start-up builds the object first; should it be missing, the tables are still filled.
  if (!qr_code_object) build_qr_code_object();
  // Needs qr_code_object to be present, which the line above ensures.
  qr_code_object->init_tables();
  return 0;
}

void free_global_variables() {
  qr_field.reset();
  data_matrix_field.reset();
  mode_table.reset();
  version_list.reset();
  ec_level_table.reset();
}

}  // namespace quill::qr
