/*
 * Tests three things: the QR class's mode lookup by indicator bits, the character-count length
 * each mode gives for a version, and split_text_to_ints. The fixture's version helper builds
 * versions that carry only a number, which is all the count-length checks use. The mode tests also
 * check that handed-out modes and names are copies, so changing them never reaches the module's
 * mode table.
 */
#include <gtest/gtest.h>

#include "fatal_capture.h"
#include "module_fixture.h"
#include "qr/split_text.h"

namespace quill::qr {
namespace {

using platform::gbk;

class ModeTest : public testing::QrModuleTest {
 protected:
  // Sets the number and leaves the alignment list and all four block structures empty, so any int,
  // even negative, makes a usable version.
  QrVersion version(int n) {
    QrVersion v;
    v.init_version(n, {}, EcBlocks(), EcBlocks(), EcBlocks(), EcBlocks());
    return v;
  }
};

TEST_F(ModeTest, ModesByBits) {
  struct Case {
    int bits;
    const char* name;
  };
  for (const Case& c : {Case{1, "数字"}, Case{2, "字母数字"}, Case{4, "字节"}, Case{3, ""},
                        Case{8, ""}, Case{0, ""}}) {
    SCOPED_TRACE(c.bits);
    const QrMode mode = qr().mode_for_bits(c.bits);
    EXPECT_EQ(mode.get_mode_name(), gbk(c.name));
    EXPECT_EQ(mode.mode_to_text(), gbk(c.name));
    EXPECT_EQ(mode.get_mode_bits(), c.name[0] ? c.bits : 0);
  }
}

TEST_F(ModeTest, CountLengthsByVersion) {
  struct Case {
    int version, numeric, alphanumeric, byte;
  };
  // Three bands: every version up to 9 (0 and −5 included) gives 10/9/8 bits, 10–26 give 12/11/16,
  // and 27–40 give 14/13/16.
  const Case cases[] = {{-5, 10, 9, 8},   {0, 10, 9, 8},    {1, 10, 9, 8},    {9, 10, 9, 8},
                        {10, 12, 11, 16}, {26, 12, 11, 16}, {27, 14, 13, 16}, {40, 14, 13, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const QrVersion v = version(c.version);
    EXPECT_EQ(mode_table->numeric_mode.count_bits_for_version(v), c.numeric);
    EXPECT_EQ(mode_table->alphanumeric_mode.count_bits_for_version(v), c.alphanumeric);
    EXPECT_EQ(mode_table->byte_mode.count_bits_for_version(v), c.byte);
  }
}

TEST_F(ModeTest, CountLengthOfAnEmptyModeIsARuntimeError) {
  testing::FatalCapture capture;
  // Bits 3 give the empty mode, which has no count lengths to look up, so the lookup must raise
  // runtime error 1.
  const QrMode empty = qr().mode_for_bits(3);
  EXPECT_TRUE(testing::is_runtime_error(
      capture.expect_fatal([&] { empty.count_bits_for_version(version(1)); }), 1));
}

TEST_F(ModeTest, ModeNameCopiesAndObjectModeAreIndependent) {
  // The name comes back by value: appending "x" must leave the table's byte mode unchanged.
  std::string name = mode_table->byte_mode.get_mode_name();
  name += "x";
  EXPECT_EQ(mode_table->byte_mode.get_mode_name(), gbk("字节"));
  QrMode mode = qr().mode_for_bits(1);
  // set_mode keeps its own copy, so re-initialising mode afterwards must not change the object's
  // mode or the table's numeric mode.
  qr().set_mode(mode);
  mode.init_mode({1}, 7, "z");
  EXPECT_EQ(qr().get_mode().get_mode_name(), gbk("数字"));
  EXPECT_EQ(mode_table->numeric_mode.get_mode_bits(), 1);
}

TEST(SplitTextToIntsTest, Pieces) {
  struct Case {
    std::string text;
    std::optional<std::string> separator;
    std::optional<int> limit;
    std::vector<std::int32_t> ints;
  };
  // A missing separator behaves as ",", a limit caps the number of pieces (0 gives none), and each
  // piece yields the number it starts with: " 42ab" gives 42, and "1,,x," gives 1, 0, 0 with
  // nothing after the trailing comma.
  const Case cases[] = {
      {"8,16,16", ",", std::nullopt, {8, 16, 16}},
      {"8,16,16", std::nullopt, std::nullopt, {8, 16, 16}},
      {"", ",", std::nullopt, {}},
      {"1,,x,", ",", std::nullopt, {1, 0, 0}},  // empty and non-numeric pieces give 0
      {" 42ab;-7", ";", std::nullopt, {42, -7}},
      {"1,2,3", ",", 2, {1, 2}},
      {"1,2,3", ",", 0, {}},
      {gbk("－１２,３"), ",", std::nullopt, {-12, 3}},  // full-width forms
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TypedArrays record = split_text_to_ints(c.text, c.separator, c.limit);
    EXPECT_EQ(record.int_items, c.ints);
    // Only int_items carries results; each of the other three arrays is still expected to hold
    // exactly one item.
    EXPECT_EQ(record.text_items.size(), 1u);
    EXPECT_EQ(record.float_items.size(), 1u);
    EXPECT_EQ(record.byte_items.size(), 1u);
  }
}

}  // namespace
}  // namespace quill::qr
