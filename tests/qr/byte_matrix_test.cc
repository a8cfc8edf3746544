/*
 * Tests ByteMatrix, a width-by-height grid of bytes: creating it, reading and writing cells,
 * filling, copying a two-dimensional NdArray into its top-left corner, and writing it out as
 * comma-separated text. Failures go through FatalCapture, which turns the program's fatal end into
 * a thrown FatalError and keeps the report. Each test can then compare the box title, text and
 * exit code, or the run-time error code. The helpers grid and all_cells build the inputs and
 * flatten the results.
 */
#include "qr/byte_matrix.h"

#include <gtest/gtest.h>

#include "fatal_capture.h"

namespace quill::qr {
namespace {

using platform::gbk;
using testing::FatalCapture;
using testing::is_runtime_error;

// The column count comes from the first row, and an empty list gives a 0-by-0 array.
NdArray<std::uint8_t> grid(std::vector<std::vector<int>> rows) {
  NdArray<std::uint8_t> g(
      {static_cast<int>(rows.size()), rows.empty() ? 0 : static_cast<int>(rows[0].size())});
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      g.at({static_cast<std::int64_t>(r), static_cast<std::int64_t>(c)}) =
          static_cast<std::uint8_t>(rows[r][c]);
    }
  }
  return g;
}

// Cells come out in the order items() yields them; the expected vectors below read that order row
// by row.
std::vector<int> all_cells(const ByteMatrix& m) {
  const auto grids = m.get_array();
  return std::vector<int>(grids.byte_grid.items().begin(), grids.byte_grid.items().end());
}

// A default matrix reports width and height 0 yet has a cell at (0,0) that can be read and written
// without error. fill_cells covers only width times height, so it leaves the 5 alone.
TEST(ByteMatrixTest, AsTheProgramBuildsIt) {
  ByteMatrix m;
  EXPECT_EQ(m.class_label(), gbk("字节矩阵类"));
  EXPECT_EQ(m.get_width(), 0);
  EXPECT_EQ(m.get_height(), 0);
  EXPECT_EQ(m.get_cell(0, 0), 0);
  m.set_cell(0, 0, 5);
  m.fill_cells(9);  // covers width x height = nothing
  EXPECT_EQ(m.get_cell(0, 0), 5);
  m.set_cell(0, 0, 0);
  EXPECT_EQ(m.matrix_to_text(), "0");
}

TEST(ByteMatrixTest, CreateSetFillAndText) {
  ByteMatrix m;
  m.create_cells(3, 2);
  EXPECT_EQ(m.get_width(), 3);
  EXPECT_EQ(m.get_height(), 2);
  EXPECT_EQ(all_cells(m), std::vector<int>(6, 0));
  EXPECT_EQ(m.get_cell(2, 1), 0);
  m.set_cell(1, 0, 300);
  // The value is stored as a byte and wraps: 300 - 256 = 44.
  EXPECT_EQ(m.get_cell(1, 0), 44);
  m.fill_cells(7);
  EXPECT_EQ(all_cells(m), std::vector<int>(6, 7));
  m.fill_cells();
  EXPECT_EQ(all_cells(m), std::vector<int>(6, 0));
  for (auto [x, y, v] : {std::tuple{0, 0, 1}, {2, 0, 1}, {1, 1, 1}}) m.set_cell(x, y, v);
  // x picks the column and y the row, with commas between cells and CRLF between rows. (0,0) and
  // (2,0) give "1,0,1", and (1,1) gives "0,1,0".
  EXPECT_EQ(m.matrix_to_text(), "1,0,1\r\n0,1,0");
  // Grids of other types and the one-line switch.
  TypedGrids g = m.get_array();
  // A third argument of 0 puts every cell on one line with commas, with no CRLF between rows.
  EXPECT_EQ(typed_arrays_to_text(g, kByteGrid, 0), "1,0,1,0,1,0");
  g.float_grid = NdArray<float>({1, 3});
  g.float_grid.at({0, 0}) = 2.5f;
  g.float_grid.at({0, 1}) = 1234567.0f;
  g.float_grid.at({0, 2}) = 0.0001f;
  // Floats are written with six significant digits, so 1234567 becomes 1.23457e+06.
  EXPECT_EQ(typed_arrays_to_text(g, kFloatGrid), "2.5,1.23457e+06,0.0001");
  EXPECT_EQ(typed_arrays_to_text(g), "");  // the fresh text grid: one empty text
  EXPECT_EQ(typed_arrays_to_text(g, kIntGrid), "0");
}

TEST(ByteMatrixTest, CellAccessOutsideTheGridIsARuntimeError) {
  FatalCapture capture;
  ByteMatrix m;
  m.create_cells(3, 2);
  // A coordinate one past the end gives code 1, and a negative one gives code 4, for both get and
  // set.
  const std::tuple<int, int, int> cases[] = {{3, 0, 1}, {0, 2, 1}, {-1, 0, 4}, {0, -1, 4}};
  for (const auto& [x, y, code] : cases) {
    SCOPED_TRACE(::testing::Message() << x << "," << y);
    EXPECT_TRUE(is_runtime_error(capture.expect_fatal([&] { m.get_cell(x, y); }), code));
    EXPECT_TRUE(is_runtime_error(capture.expect_fatal([&] { m.set_cell(x, y, 1); }), code));
  }
}

// A width or height below one fails before any change, so the matrix keeps its default size.
TEST(ByteMatrixTest, CreateCellsBelowOneIsRuntimeError10) {
  FatalCapture capture;
  ByteMatrix m;
  for (auto [w, h] : {std::pair{0, 3}, {3, 0}, {-1, -1}}) {
    EXPECT_TRUE(is_runtime_error(capture.expect_fatal([&] { m.create_cells(w, h); }), 10));
  }
  EXPECT_EQ(m.get_width(), 0);  // unchanged
}

TEST(ByteMatrixTest, SetByteMatrixCopiesIntoTheTopLeft) {
  ByteMatrix m;
  m.create_cells(3, 3);
  m.fill_cells(9);
  // The 2-by-2 source lands in the top-left corner, the other five cells keep 9, and the size
  // stays 3 by 3.
  m.set_byte_matrix(grid({{1, 2}, {3, 4}}));
  EXPECT_EQ(all_cells(m), (std::vector<int>{1, 2, 9, 3, 4, 9, 9, 9, 9}));
  EXPECT_EQ(m.get_width(), 3);
  EXPECT_EQ(m.get_height(), 3);
}

TEST(ByteMatrixTest, SetByteMatrixWithNoMatrixIsReported) {
  FatalCapture capture;
  ByteMatrix m;
  m.create_cells(2, 2);
  // A one-dimensional array, a two-dimensional one with no rows or no columns, and a default
  // NdArray all count as not a matrix. They give the module's exception box, not the run-time
  // error box.
  for (const auto& source : {NdArray<std::uint8_t>({4}), NdArray<std::uint8_t>({2, 0}),
                             NdArray<std::uint8_t>({0, 2}), NdArray<std::uint8_t>()}) {
    const auto report = capture.expect_fatal([&] { m.set_byte_matrix(source); });
    EXPECT_EQ(report.title, testing::module_box_title());
    EXPECT_EQ(report.text, testing::module_box("字节矩阵类", "置字节矩阵", "不是矩阵"));
    EXPECT_EQ(report.exit_code, -1);
  }
}

TEST(ByteMatrixTest, SetByteMatrixPastTheEdgeStopsThereWithError1) {
  FatalCapture capture;
  ByteMatrix m;
  m.create_cells(2, 2);
  EXPECT_TRUE(is_runtime_error(capture.expect_fatal([&] {
    m.set_byte_matrix(grid({{1, 2, 3}, {4, 5, 6}}));
  }),
                               1));
  // Row 0 copies 1 and 2, then column 2 raises error 1, so row 1 is never reached.
  EXPECT_EQ(all_cells(m), (std::vector<int>{1, 2, 0, 0}));  // copied up to the edge
}

TEST(ByteMatrixTest, SetByteMatrixFromThreeDimensionsIsRuntimeError3) {
  FatalCapture capture;
  ByteMatrix m;
  m.create_cells(2, 2);
  EXPECT_TRUE(is_runtime_error(capture.expect_fatal([&] {
    // Three dimensions give run-time error 3, not the not-a-matrix box.
    m.set_byte_matrix(NdArray<std::uint8_t>({2, 2, 2}));
  }),
                               3));
}

TEST(ByteMatrixTest, CopiesAreDeep) {
  ByteMatrix m;
  m.create_cells(2, 1);
  // The copy has its own cells, so writing to it leaves the original at 0.
  ByteMatrix copy = m;
  copy.set_cell(0, 0, 1);
  EXPECT_EQ(m.get_cell(0, 0), 0);
}

}  // namespace
}  // namespace quill::qr
