// Tile numbering by column and row (rows from the top, the index from the
// bottom row), and tile lengths, with nothing read outside the tables.

#include <gtest/gtest.h>

#include <vector>

#include "base/operations.h"
#include "tilechart/tilechart.h"

namespace {

using tilechart::GetTileLength;
using tilechart::GetTileNumber;

// Value-initialising the handle leaves everything but the two grid counts zeroed, so its tile
// table is null; the tile length test relies on that for its first check.
ChartHandle GridHandle(uint32_t across, uint32_t down) {
  ChartHandle handle{};
  handle.header.tilesAcross = across;
  handle.header.tilesDown = down;
  return handle;
}

// With 3 across and 2 down, an index is (down - 1 - row) * across + column: column 2, row 0 gives
// (2 - 1 - 0) * 3 + 2 = 5, and column 0, row 1 gives 0.
TEST(GetTileNumber, CountsTheBottomRowFirst) {
  ChartHandle handle = GridHandle(3, 2);
  struct Case {
    int32_t column, row, number;
  };
  for (const Case c : {Case{0, 0, 3}, Case{2, 0, 5}, Case{0, 1, 0}, Case{2, 1, 2}, Case{1, 1, 1}}) {
    int32_t number = -7;
    ASSERT_EQ(GetTileNumber(&handle, c.column, c.row, &number), SDK_OK);
    EXPECT_EQ(number, c.number) << c.column << "," << c.row;
  }
}

TEST(GetTileNumber, RefusesPositionsOutsideTheGrid) {
  struct Case {
    uint32_t across, down;
    int32_t column, row;
  };
  // Covers the first column and row past each edge, negatives, and grids with a zero count, where
  // even position 0, 0 lies outside.
  for (const Case c : {Case{3, 2, 3, 0}, Case{3, 2, 0, 2}, Case{3, 2, -1, 0}, Case{3, 2, 0, -1},
                       Case{1, 1, 1, 0}, Case{1, 1, 0, 1}, Case{0, 4, 0, 0}, Case{4, 0, 0, 0}}) {
    ChartHandle handle = GridHandle(c.across, c.down);
    // No tile has a negative index, so a surviving -7 proves the output was left alone.
    int32_t number = -7;
    EXPECT_EQ(GetTileNumber(&handle, c.column, c.row, &number), SDK_ERR_RANGE);
    EXPECT_EQ(number, -7) << "written on failure";
  }
  ChartHandle single = GridHandle(1, 1);
  int32_t number = -7;
  EXPECT_EQ(GetTileNumber(&single, 0, 0, &number), SDK_OK);
  EXPECT_EQ(number, 0);
}

TEST(GetTileNumber, TestsTheHandleBeforeThePosition) {
  int32_t number = -7;
  EXPECT_EQ(GetTileNumber(nullptr, 0, 0, &number), SDK_ERR_DATA);
  // Both arguments are bad here; SDK_ERR_DATA rather than SDK_ERR_RANGE shows the handle check
  // wins.
  EXPECT_EQ(GetTileNumber(nullptr, -5, 99, &number), SDK_ERR_DATA);
  EXPECT_EQ(number, -7);
}

TEST(GetTileLength, GivesTheStoredLengthInsideTheTableOnly) {
  ChartHandle handle = GridHandle(2, 1);
  std::vector<TileEntry> table(2);
  // The largest 32-bit value must come back unchanged, neither capped nor taken for an error.
  table[0].blockLength = 0xFFFFFFFFu;
  table[1].blockLength = 17;
  uint32_t length = 3;

  // No table yet (an open that failed early): refused, nothing read.
  EXPECT_EQ(GetTileLength(&handle, 0, &length), SDK_ERR_RANGE);
  EXPECT_EQ(length, 3u);

  handle.tileTable = table.data();
  EXPECT_EQ(GetTileLength(&handle, 0, &length), SDK_OK);
  EXPECT_EQ(length, 0xFFFFFFFFu);
  EXPECT_EQ(GetTileLength(&handle, 1, &length), SDK_OK);
  EXPECT_EQ(length, 17u);
  // The 2 by 1 grid has indexes 0 and 1, so 2 is the first one past the end.
  for (int32_t outside : {2, -1, INT32_MIN, INT32_MAX}) {
    length = 3;
    EXPECT_EQ(GetTileLength(&handle, outside, &length), SDK_ERR_RANGE) << outside;
    EXPECT_EQ(length, 3u);
  }
}

}  // namespace
