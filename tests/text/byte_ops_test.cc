/*
 * Tests the collector's operations on Bytes strings that may hold zero bytes: counting, locating,
 * slicing, splitting, and little-endian encoding. It also tests read_value_from_bytes, which reads
 * a typed value at a 1-based position, advances the position, and sets it to -1 once the data is
 * used up. Positions in these calls are 1-based, as the locate results show. The last test routes
 * fatal errors through an interceptor and clears it again.
 */
#include "collector/text/byte_ops.h"

#include <gtest/gtest.h>

#include "platform/fatal.h"
#include "platform/gbk.h"

namespace quill::collector {
namespace {

using namespace std::string_literals;

TEST(ByteOps, CountLocateSlice) {
  // The "s" suffix keeps the embedded zeros; a plain literal would stop at the first one. Bytes
  // 1–7 are a, b, \0, c, a, b, \0.
  const Bytes b = "ab\0cab\0"s;
  EXPECT_EQ(count_bytes(b), 7);
  EXPECT_EQ(count_bytes(""), 0);
  EXPECT_EQ(locate_bytes(b, "ab"), 1);
  EXPECT_EQ(locate_bytes(b, "ab", 2), 5);
  EXPECT_EQ(locate_bytes(b, "\0c"s), 3);
  EXPECT_EQ(locate_bytes(b, "ab", 0), 1);
  // A start position past the 7-byte length finds nothing, and so does an empty needle.
  EXPECT_EQ(locate_bytes(b, "ab", 8), -1);
  EXPECT_EQ(locate_bytes(b, ""), -1);
  // No character stepping: a match may begin on a trail byte.
  EXPECT_EQ(locate_bytes("\xD6\xD0\xCE\xC4", "\xD0\xCE"), 2);

  EXPECT_EQ(slice_bytes("abcde", 0, 2), "ab");  // unlike take_text_middle
  // A start below 1 is treated as 1 with the length kept, and a length running past the end is
  // cut: (4, 9) yields bytes 4–5.
  EXPECT_EQ(slice_bytes("abcde", -7, 2), "ab");
  EXPECT_EQ(slice_bytes("abcde", 4, 9), "de");
  EXPECT_EQ(slice_bytes("abcde", 6, 1), "");
  EXPECT_EQ(slice_bytes("abcde", 2, 0), "");
  EXPECT_EQ(take_bytes_left("abc", 5), "abc");
  EXPECT_EQ(take_bytes_left("abc", -1), "");
  EXPECT_EQ(take_bytes_right("abc", 2), "bc");
  EXPECT_EQ(take_bytes_right("abc", 7), "abc");
  EXPECT_EQ(take_bytes_right("abc", -2), "");
  EXPECT_EQ(make_zero_bytes(3), "\0\0\0"s);
  EXPECT_EQ(make_zero_bytes(-1), "");
}

TEST(ByteOps, SplitFollowsTheTextRules) {
  using V = std::vector<Bytes>;
  // The default separator is the zero byte. An inner empty part is kept, but the trailing empty
  // part after the last zero is not.
  EXPECT_EQ(split_bytes_on("a\0\0b\0"s), (V{"a", "", "b"}));
  EXPECT_EQ(split_bytes_on(""), V{});
  EXPECT_EQ(split_bytes_on("a\0b"s, ""), (V{"a\0b"s}));
  // The third argument limits the number of parts: 2 stops after "a" and "b", and 0 gives none.
  EXPECT_EQ(split_bytes_on("a--b--c", "--", 2), (V{"a", "b"}));
  EXPECT_EQ(split_bytes_on("a--b", "--", 0), V{});
  // Byte by byte: a separator inside a character splits.
  EXPECT_EQ(split_bytes_on("\xD6\xD0\xCE\xC4", "\xD0\xCE"), (V{"\xD6", "\xC4"}));
}

TEST(ByteOps, ConvertToBytesIsLittleEndian) {
  // The lowest byte comes first: 0x01020304 becomes 04 03 02 01. Doubles and floats are written as
  // their IEEE bytes in the same order.
  EXPECT_EQ(convert_to_bytes(int32_t{0x01020304}), "\x04\x03\x02\x01");
  EXPECT_EQ(convert_to_bytes(int16_t{-2}), "\xFE\xFF");
  EXPECT_EQ(convert_to_bytes(uint8_t{7}), "\x07");
  EXPECT_EQ(convert_to_bytes(int64_t{1}), "\x01\0\0\0\0\0\0\0"s);
  EXPECT_EQ(convert_to_bytes(1.0), "\0\0\0\0\0\0\xF0\x3F"s);
  EXPECT_EQ(convert_to_bytes(1.0f), "\0\0\x80\x3F"s);
  EXPECT_EQ(convert_to_bytes("ab"), "ab");
}

TEST(ReadValueFromBytes, NumbersAndPositions) {
  // Layout: the int32 occupies bytes 1–4, the int16 bytes 5–6, the double bytes 7–14, and the
  // single byte is byte 15. Hence the positions 5, 7, 15, then -1.
  const Bytes b = convert_to_bytes(int32_t{-5}) + convert_to_bytes(int16_t{300}) +
                  convert_to_bytes(2.5) + "\x09";
  int pos = 1;
  EXPECT_EQ(std::get<int32_t>(read_value_from_bytes(b, kStoredInt, &pos)), -5);
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(std::get<int16_t>(read_value_from_bytes(b, kStoredShort, &pos)), 300);
  EXPECT_EQ(pos, 7);
  EXPECT_EQ(std::get<double>(read_value_from_bytes(b, kStoredDouble, &pos)), 2.5);
  EXPECT_EQ(pos, 15);
  EXPECT_EQ(std::get<uint8_t>(read_value_from_bytes(b, kStoredByte, &pos)), 9);
  EXPECT_EQ(pos, -1);  // the value ended at the last byte
  // Left out: the first byte.
  EXPECT_EQ(std::get<int32_t>(read_value_from_bytes(b, kStoredInt)), -5);
}

TEST(ReadValueFromBytes, MissingBytesCountAsZero) {
  int pos = 3;
  // From position 3 only the byte 0xC8 is left; it fills the low byte and the missing three count
  // as zero, giving 200. Likewise "\x01\x01" gives 0x0101 = 257.
  EXPECT_EQ(std::get<int32_t>(read_value_from_bytes("ab\xC8", kStoredInt, &pos)), 200);
  EXPECT_EQ(pos, -1);
  EXPECT_EQ(std::get<int64_t>(read_value_from_bytes("\x01\x01", kStoredInt64)), 257);
  EXPECT_TRUE(std::get<bool>(read_value_from_bytes("\0\0\x01"s, kStoredBool)));
  EXPECT_FALSE(std::get<bool>(read_value_from_bytes("", kStoredBool)));
  EXPECT_EQ(std::get<double>(read_value_from_bytes("", kStoredDateTime)), 0.0);
}

TEST(ReadValueFromBytes, TextsRunToTheZeroByte) {
  // A text read stops at the zero byte and steps over it: the first read takes "ab" and leaves
  // position 4 at "c".
  const Bytes b = "ab\0cd"s;
  int pos = 1;
  EXPECT_EQ(std::get<std::string>(read_value_from_bytes(b, kStoredText, &pos)), "ab");
  EXPECT_EQ(pos, 4);  // past the terminating zero
  EXPECT_EQ(std::get<std::string>(read_value_from_bytes(b, kStoredText, &pos)), "cd");
  EXPECT_EQ(pos, -1);
  pos = 1;
  // A zero that is the last byte ends the data, so the position becomes -1, just as when the text
  // runs to the end.
  EXPECT_EQ(std::get<std::string>(read_value_from_bytes("ab\0"s, kStoredText, &pos)), "ab");
  EXPECT_EQ(pos, -1);
}

TEST(ReadValueFromBytes, PositionOutsideReadsNothing) {
  // Positions below 1, and those past the 3-byte data, read a zero or empty value and still set
  // the position to -1.
  for (int start : {-1, 0, 4, 100}) {
    int pos = start;
    EXPECT_EQ(std::get<int32_t>(read_value_from_bytes("abc", kStoredInt, &pos)), 0) << start;
    EXPECT_EQ(pos, -1);
    pos = start;
    EXPECT_EQ(std::get<std::string>(read_value_from_bytes("abc", kStoredText, &pos)), "");
    EXPECT_EQ(pos, -1);
  }
}

TEST(ReadValueFromBytes, BadTypeIsFatal) {
  // The interceptor records each report while FatalError is still thrown. Types 0, 11 and -1 are
  // outside the accepted range; the report must name the parameter and carry no error-code line.
  platform::FatalReport seen;
  platform::set_fatal_interceptor([&](const platform::FatalReport& r) { seen = r; });
  for (int type : {0, 11, -1}) {
    EXPECT_THROW(read_value_from_bytes("abcd", type), platform::FatalError);
    EXPECT_NE(seen.text.find(platform::gbk("“欲取出数据的类型”参数值无效")), std::string::npos);
    EXPECT_EQ(seen.text.find(platform::gbk("错误代码")), std::string::npos);
  }
  // The interceptor is cleared so that later tests do not call a lambda holding a reference to
  // this test's dead local.
  platform::set_fatal_interceptor(nullptr);
}

}  // namespace
}  // namespace quill::collector
