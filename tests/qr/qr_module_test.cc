// The module's start-up and exit.
#include "qr/qr_module.h"

#include <gtest/gtest.h>

#include "fatal_capture.h"
#include "module_fixture.h"
#include "platform/gbk.h"

namespace quill::qr {
namespace {

using platform::gbk;

// Same two calls, in the same order, as the exit routine registered in the death test.
void free_all() {
  free_qr_program_objects();
  free_global_variables();
}

// True only when the module name is empty and all six module pointers are null.
bool nothing_held() {
  return qr_module_name.empty() && !qr_code_object && !qr_field && !data_matrix_field &&
         !mode_table && !version_list && !ec_level_table;
}

TEST(QrModuleLifeTest, BuiltEmptyBeforeInitialisation) {
  build_qr_code_object();
  init_global_variables();
  // Building and creating globals leave the tables empty: fields without description or exp table,
  // no versions, and four level slots with ordinal 0.
  EXPECT_TRUE(qr_module_name.empty());
  EXPECT_TRUE(qr_code_object->is_valid());  // values still 0
  EXPECT_EQ(qr_field->class_label(), "GF256");
  EXPECT_EQ(qr_field->get_description(), "");
  EXPECT_TRUE(qr_field->get_exp_table().int_items.empty());
  EXPECT_EQ(mode_table->numeric_mode.get_mode_name(), "");
  EXPECT_TRUE(version_list->empty());
  ASSERT_EQ(ec_level_table->levels_by_ordinal.size(), 4u);
  for (const auto& level : ec_level_table->levels_by_ordinal) {
    EXPECT_EQ(level.get_level_ordinal(), 0);
  }
  {
    testing::FatalCapture capture;
    // version_list is still empty, so even version 5 gets the range report.
    const auto report = capture.expect_fatal([] { qr_code_object->version_by_number(5); });
    EXPECT_EQ(report.text, testing::module_box("二维码类", "取版本_通过版本号",
                                               "版本号不在0到40之间。当前版本号：5"));
  }
  free_all();
  EXPECT_TRUE(nothing_held());
}

class QrModuleStateTest : public testing::QrModuleTest {};

TEST_F(QrModuleStateTest, StateAfterStartUp) {
  // Start-up already ran in SetUp; a second run must return 0 and leave the state checked below.
  EXPECT_EQ(init_qr_module(), 0);  // running it again changes nothing
  EXPECT_EQ(qr_module_name, gbk("二维码模块"));
  ASSERT_EQ(version_list->size(), 40u);
  for (int n = 1; n <= 40; ++n) EXPECT_EQ((*version_list)[n - 1].get_version_number(), n);
  EXPECT_EQ(mode_table->numeric_mode.get_mode_name(), gbk("数字"));
  EXPECT_EQ(mode_table->alphanumeric_mode.get_mode_name(), gbk("字母数字"));
  EXPECT_EQ(mode_table->byte_mode.get_mode_name(), gbk("字节"));
  const char* names[] = {"L", "M", "Q", "H"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ec_level_table->levels_by_ordinal[i].get_level_name(), names[i]);
  }
  EXPECT_EQ(ec_level_table->level_q.get_level_bits(), 3);
  EXPECT_EQ(qr_field->get_description(), "GF256:285");
  EXPECT_EQ(data_matrix_field->get_description(), "GF256:301");
  // Field 285 reduces α^8 = 256 by XOR with 285, leaving 29; field 301 leaves 45 the same way.
  EXPECT_EQ(qr_field->gf_exp(8), 29);
  EXPECT_EQ(data_matrix_field->gf_exp(8), 45);
  // Start-up leaves the seven values at −1, which is_valid rejects.
  EXPECT_FALSE(qr_code_object->is_valid());  // values -1
  EXPECT_EQ(qr_code_object->get_int_value_7(), -1);
}

// Covers freeing before anything exists, after only the object exists, and twice after full
// start-up; each stage must leave nothing held.
TEST(QrModuleLifeTest, FreeingIsSafeAtEveryStageAndRepeatable) {
  free_all();  // nothing built yet
  EXPECT_TRUE(nothing_held());
  build_qr_code_object();
  free_all();  // object only: start-up ended before the tables were built
  EXPECT_TRUE(nothing_held());
  build_qr_code_object();
  init_global_variables();
  init_qr_module();
  free_all();
  free_all();  // a second exit routine run finds nothing left to free
  EXPECT_TRUE(nothing_held());
}

// init_qr_module runs with nothing built and still creates and fills the tables it needs.
TEST(QrModuleLifeTest, InitialiserWithoutObjectOrTablesStillFillsThem) {
  ASSERT_TRUE(nothing_held());
  EXPECT_EQ(init_qr_module(), 0);
  EXPECT_EQ(version_list->size(), 40u);
  EXPECT_EQ(ec_level_table->levels_by_ordinal[3].get_level_name(), "H");
  // In field 301, 2·150 shifts to 300, and XOR with 301 leaves 1, so 150 is the inverse of 2.
  EXPECT_EQ(data_matrix_field->gf_inverse(2), 150);
  free_all();
  EXPECT_TRUE(nothing_held());
}

// The report's exit code −1 reaches the parent as status 255. The routine registered here must
// still run on that exit, and its stderr marker shows that freeing left nothing held.
TEST(QrModuleDeathTest, AReportDuringStartUpStillFreesEverything) {
  EXPECT_EXIT(
      {
        build_qr_code_object();
        init_global_variables();
        platform::register_exit_routine([] {
          free_all();
          if (nothing_held()) std::fputs("all-freed\n", stderr);
        });
        qr_code_object->version_by_number(1);  // version_list still empty: reported
      },
      ::testing::ExitedWithCode(255), "all-freed");
}

}  // namespace
}  // namespace quill::qr
