// Start-up and exit of the QR-code tables module inside the program's own sequence.
#include <gtest/gtest.h>

#include <cstdio>

#include "collector/program.h"
#include "fake_window.h"
#include "platform/fatal.h"
#include "platform/gbk.h"
#include "platform/thread_stop.h"
#include "qr/qr_module.h"

namespace quill::collector {
namespace {

// Loads a window without running its handlers; the loop ends at once. With `refuse` the
// window cannot be loaded, which ends start-up with a box.
class QuietKit : public platform::ui::UiKit {
 public:
  explicit QuietKit(bool refuse) : refuse_(refuse) {}
  std::unique_ptr<platform::ui::Window> load_window(
      const std::vector<platform::ui::ControlSpec>& layout,
      const platform::ui::EventHandlers&) override {
    if (refuse_) return nullptr;
    return std::make_unique<FakeWindow>(layout);
  }
  int run_message_loop() override { return 0; }

 private:
  bool refuse_;
};

bool qr_tables_filled() {
  return qr::qr_module_name == platform::gbk("二维码模块") && qr::qr_code_object &&
         !qr::qr_code_object->is_valid() && qr::version_list && qr::version_list->size() == 40 &&
         qr::qr_field && qr::qr_field->get_description() == "GF256:285" && qr::mode_table &&
         qr::ec_level_table;
}

bool qr_nothing_held() {
  return qr::qr_module_name.empty() && !qr::qr_code_object && !qr::qr_field &&
         !qr::data_matrix_field && !qr::mode_table && !qr::version_list && !qr::ec_level_table;
}

class ProgramQrTest : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override {
    platform::register_exit_routine(nullptr);
    platform::set_program_closing(false);
    platform::set_fatal_interceptor(nullptr);
  }
};

// Whether the window loads or start-up ends with a box, the module's tables are filled by
// then, and the exit routine frees all of them.
TEST_P(ProgramQrTest, StartUpFillsTheTablesAndTheExitRoutineFreesThem) {
  const bool refuse = GetParam();
  QuietKit kit(refuse);
  if (refuse) {
    platform::set_fatal_interceptor([](const platform::FatalReport&) {});
    EXPECT_THROW(run_program(kit), platform::FatalError);
  } else {
    EXPECT_EQ(run_program(kit), 0);
  }
  EXPECT_TRUE(qr_tables_filled());
  platform::run_exit_routine();
  EXPECT_TRUE(qr_nothing_held());
}

INSTANTIATE_TEST_SUITE_P(WindowLoadsOrNot, ProgramQrTest, ::testing::Bool());

TEST(ProgramQrDeathTest, AModuleReportDuringStartUpStillFreesEverything) {
  EXPECT_EXIT(
      {
        init_all_variables();
        platform::register_exit_routine([] {
          free_all_variables();
          if (qr_nothing_held()) std::fputs("qr-freed\n", stderr);
        });
        qr::qr_code_object->version_by_number(1);  // before init_qr_module: reported
      },
      ::testing::ExitedWithCode(255), "qr-freed");
}

}  // namespace
}  // namespace quill::collector
