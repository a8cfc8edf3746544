// The QR-code tables module's global state and life cycle.
//
// Start-up: init_program_variables builds qr_code_object (build_qr_code_object), then
// init_global_variables builds the tables empty, and the module initialiser init_qr_module
// fills them. Exit: free_program_variables frees qr_module_name and qr_code_object
// (free_qr_program_objects), then free_global_variables frees the tables. Each free is safe
// to repeat and on objects never built, so every object is freed exactly once whatever point
// start-up reached. Nothing else in the program reads these globals.
//
// Window thread only (start-up and exit); nothing is locked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qr/ec_level.h"
#include "qr/gf256.h"
#include "qr/qr_code.h"
#include "qr/qr_mode.h"
#include "qr/qr_version.h"

namespace quill::qr {

// Empty until init_qr_module, then "二维码模块"; read by nothing.
extern std::string qr_module_name;
extern std::optional<QrCode> qr_code_object;
extern std::optional<GF256> qr_field;           // the field of 0x11D
extern std::optional<GF256> data_matrix_field;  // the field of 0x12D
extern std::optional<ModeTable> mode_table;
extern std::optional<std::vector<QrVersion>> version_list;  // position n - 1 holds version n
extern std::optional<EcLevelTable> ec_level_table;

// qr_code_object, built and constructed (init_program_variables' share).
void build_qr_code_object();
// Frees qr_module_name and qr_code_object (free_program_variables' share).
void free_qr_program_objects();

// Builds the tables empty: two fields, three empty modes, no versions, four empty levels and
// four empty levels by ordinal.
void init_global_variables();
// The module initialiser: names the module and fills the tables through qr_code_object.
// Returns 0.
std::int32_t init_qr_module();
// Frees the tables that init_global_variables built.
void free_global_variables();

// An ec_level_table as init_global_variables builds it.
EcLevelTable empty_ec_level_table();

}  // namespace quill::qr
