// Test fixture: the module as start-up leaves it (object built, tables built and filled);
// everything is freed again afterwards.
#pragma once

#include <gtest/gtest.h>

#include "qr/qr_module.h"

namespace quill::qr::testing {

class QrModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    build_qr_code_object();
    init_global_variables();
    init_qr_module();
  }
  void TearDown() override {
    free_qr_program_objects();
    free_global_variables();
  }
  QrCode& qr() { return *qr_code_object; }
};

}  // namespace quill::qr::testing
