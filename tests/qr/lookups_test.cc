// The QR-code class's lookups of versions and levels, and their reports.
#include <gtest/gtest.h>

#include "fatal_capture.h"
#include "module_fixture.h"

namespace quill::qr {
namespace {

using platform::gbk;
using testing::FatalCapture;
using testing::module_box;

class LookupTest : public testing::QrModuleTest {
 protected:
  FatalCapture capture_;
};

TEST_F(LookupTest, VersionByDimension) {
  const std::pair<int, int> cases[] = {{21, 1}, {25, 2}, {177, 40}};
  for (const auto& [side, number] : cases) {
    const QrVersion version = qr().version_by_dimension(side);
    EXPECT_EQ(version.get_version_number(), number);
    EXPECT_EQ(version.get_dimension(), side);
  }
}

TEST_F(LookupTest, VersionNumberOutOfRangeIsReported) {
  struct Case {
    const char* what;
    std::function<void()> call;
    int reported;
  };
  const Case cases[] = {
      {"number 0", [&] { qr().version_by_number(0); }, 0},
      {"number 41", [&] { qr().version_by_number(41); }, 41},
      {"number -7", [&] { qr().version_by_number(-7); }, -7},
      {"side 181", [&] { qr().version_by_dimension(181); }, 41},
      {"side 17", [&] { qr().version_by_dimension(17); }, 0},
      {"side 1", [&] { qr().version_by_dimension(1); }, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto report = capture_.expect_fatal(c.call);
    EXPECT_EQ(report.title, testing::module_box_title());
    EXPECT_EQ(report.text,
              module_box("二维码类", "取版本_通过版本号",
                         "版本号不在0到40之间。当前版本号：" + std::to_string(c.reported)));
    EXPECT_EQ(report.exit_code, -1);
  }
}

TEST_F(LookupTest, SideNotOneMoreThanAMultipleOfFourIsReported) {
  for (int side : {22, 0, -3, 20, 2147483647}) {
    SCOPED_TRACE(side);
    const auto report = capture_.expect_fatal([&] { qr().version_by_dimension(side); });
    EXPECT_EQ(report.text, module_box("二维码类", "取版本_通过维长度",
                                      "维长度不为4的位数加1。当前维数：" + std::to_string(side)));
  }
}

TEST_F(LookupTest, EmptyVersionListReportsAnyNumber) {
  version_list->clear();
  const auto report = capture_.expect_fatal([&] { qr().version_by_number(1); });
  EXPECT_EQ(report.text,
            module_box("二维码类", "取版本_通过版本号", "版本号不在0到40之间。当前版本号：1"));
}

TEST_F(LookupTest, LevelsByIndex) {
  const char* names[] = {"L", "M", "Q", "H"};
  const int bits[] = {1, 0, 3, 2};
  for (int i = 1; i <= 4; ++i) {
    const ErrorCorrectionLevel level = qr().ec_level_by_index(i);
    EXPECT_EQ(level.get_level_name(), names[i - 1]);
    EXPECT_EQ(level.get_level_ordinal(), i);
    EXPECT_EQ(level.get_level_bits(), bits[i - 1]);
  }
}

TEST_F(LookupTest, LevelIndexOutOfRangeIsReported) {
  for (int index : {0, 5, -1}) {
    SCOPED_TRACE(index);
    const auto report = capture_.expect_fatal([&] { qr().ec_level_by_index(index); });
    EXPECT_EQ(report.title, testing::module_box_title());
    EXPECT_EQ(report.text, module_box("二维码类", "取容错级别_按索引",
                                      "索引异常。当前索引：" + std::to_string(index)));
  }
}

TEST_F(LookupTest, ReturnedObjectsAreIndependentCopies) {
  ErrorCorrectionLevel level = qr().ec_level_by_index(1);
  level.init_ec_level(9, 9, "X");
  EXPECT_EQ(qr().ec_level_by_index(1).get_level_name(), "L");
  qr().set_ec_level(level);
  level.init_ec_level(1, 1, "Y");
  EXPECT_EQ(qr().get_ec_level().get_level_name(), "X");
  EXPECT_EQ(ec_level_table->level_l.get_level_name(), "L");
}

}  // namespace
}  // namespace quill::qr
