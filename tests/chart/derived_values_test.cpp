// Derived chart values on handles built in memory: version defaults, the
// version 1 class coding, margins, specialIndex, corners and cell codes.
#include "chart/derived_values.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "chart/arithmetic.h"
#include "chart/corner_degrees.h"
#include "memory_handle.h"

namespace tilechart {
namespace {

using tilechart::test::NewHandle;

void SetAngle(CornerRecord &record, bool isX, uint32_t degrees, uint32_t minutes, uint32_t seconds,
              uint32_t fraction) {
  (isX ? record.xDegrees : record.yDegrees) = degrees;
  (isX ? record.xMinutes : record.yMinutes) = minutes;
  (isX ? record.xSeconds : record.ySeconds) = seconds;
  (isX ? record.xFraction : record.yFraction) = fraction;
}

// The 1000 by 800 chart whose corners give margins 20, 10, 20, 10.
std::unique_ptr<ChartHandle> FramedChart(uint32_t version) {
  auto handle = NewHandle(version);
  ChartHeader &h = handle->header;
  h.layoutFlags = 1;
  h.imageWidth = 1000;
  h.imageHeight = 800;
  const uint32_t rowsColumns[4][2] = {{10, 20}, {790, 25}, {12, 980}, {785, 975}};
  for (int i = 0; i < 4; ++i) {
    h.corners[i].pixelRow = rowsColumns[i][0];
    h.corners[i].pixelColumn = rowsColumns[i][1];
  }
  return handle;
}

struct Margins {
  uint32_t left, top, right, bottom;
};

void ExpectMargins(const ChartHandle &handle, Margins expected) {
  EXPECT_EQ(handle.insets[SDK_INSET_LEFT], expected.left);
  EXPECT_EQ(handle.insets[SDK_INSET_TOP], expected.top);
  EXPECT_EQ(handle.insets[SDK_INSET_RIGHT], expected.right);
  EXPECT_EQ(handle.insets[SDK_INSET_BOTTOM], expected.bottom);
}

TEST(ApplyVersionDefaults, AuxValuesPerVersion) {
  struct Case {
    uint32_t version, stored1, stored2, expected1, expected2;
  };
  const Case cases[] = {
      {1, 7, 8, 160, 160}, {2, 7, 0, 160, 160}, {2, 0, 9, 160, 160}, {3, 0, 7, 160, 7},
      {3, 7, 0, 7, 160},   {3, 0, 0, 160, 160}, {11, 5, 6, 5, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "version " << c.version << " stored " << c.stored1 << ", " << c.stored2);
    auto handle = NewHandle(c.version);
    handle->header.auxValue1 = c.stored1;
    handle->header.auxValue2 = c.stored2;
    ApplyVersionDefaults(handle.get());
    EXPECT_EQ(handle->header.auxValue1, c.expected1);
    EXPECT_EQ(handle->header.auxValue2, c.expected2);
  }
}

TEST(DeriveChartValues, Version1ClassCodingIsConverted) {
  struct Case {
    uint32_t version, stored, expected;
  };
  const Case cases[] = {
      {1, 0x12340006, 0x12340003},  // bit 1 wins over bit 2; upper half kept
      {1, 0x14, 0x04},
      {1, 0x10, 0x0A},
      {1, 0x01, 0x01},
      {1, 0x00, 0x00},
      {1, 0xE1, 0xE1},      // only bits 0 and 5-7: stays
      {1, 0x0C00, 0x0300},  // byte 1: bit 2 wins over bit 3
      {1, 0x0200, 0x0200},
      {1, 0x0800, 0x0400},
      {1, 0x0100, 0x0100},
      {1, 0x0C08, 0x0308},  // both bytes at once
      {2, 0x02, 0x02},
      {2, 0x0C10, 0x0C10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "version " << c.version << " mapClass 0x" << std::hex << c.stored);
    auto handle = NewHandle(c.version);
    handle->header.mapClass = c.stored;
    DeriveChartValues(handle.get());
    EXPECT_EQ(handle->header.mapClass, c.expected);
  }
}

TEST(DeriveChartValues, PublicWordsFromImageSize) {
  auto handle = FramedChart(4);
  DeriveChartValues(handle.get());
  EXPECT_EQ(handle->spanWidth, 1000u);
  EXPECT_EQ(handle->spanHeight, 800u);
  EXPECT_EQ(handle->extentWidth, 1000u);
  EXPECT_EQ(handle->extentHeight, 800u);
  EXPECT_EQ(handle->spanX, 0u);
  EXPECT_EQ(handle->spanY, 0u);
}

TEST(DeriveChartValues, MarginsFromCornerPixels) {
  auto framed = FramedChart(4);
  DeriveChartValues(framed.get());
  ExpectMargins(*framed, {20, 10, 20, 10});

  // Bit 0 clear: all four margins are written as 0, other flag bits aside.
  auto unframed = FramedChart(4);
  unframed->header.layoutFlags = 0xFFFFFFFEu;
  for (uint32_t &inset : unframed->insets) inset = 99;
  DeriveChartValues(unframed.get());
  ExpectMargins(*unframed, {0, 0, 0, 0});
}

TEST(DeriveChartValues, MarginsSubtractFromImageSizeAndWrap) {
  // Corners on the edge pixels: right and bottom margins of 1, left and top 0.
  auto edge = FramedChart(4);
  edge->header.corners[0] = {};
  edge->header.corners[3].pixelRow = 799;
  edge->header.corners[3].pixelColumn = 999;
  DeriveChartValues(edge.get());
  ExpectMargins(*edge, {0, 0, 1, 1});

  // A bottom corner on row 801 of 800, a right one on column 1001 of 1000.
  auto beyond = FramedChart(4);
  beyond->header.corners[1].pixelRow = 801;
  beyond->header.corners[2].pixelColumn = 1001;
  DeriveChartValues(beyond.get());
  ExpectMargins(*beyond, {20, 10, 0xFFFFFFFFu, 0xFFFFFFFFu});
}

TEST(DeriveChartValues, HeaderMarginsFromVersion5) {
  struct Case {
    uint32_t version;
    Margins stored, expected;
  };
  const Case cases[] = {
      {4, {0, 0, 0, 7}, {20, 10, 20, 10}},  // ignored below version 5
      {4, {1, 2, 3, 4}, {20, 10, 20, 10}},
      {5, {0, 0, 0, 7}, {0, 0, 0, 7}},      // all four taken, zeros included
      {5, {0, 0, 0, 0}, {20, 10, 20, 10}},  // none set: corners stand
      {11, {5, 0, 0, 0}, {5, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " bottom " << c.stored.bottom);
    auto handle = FramedChart(c.version);
    handle->header.insetLeft = c.stored.left;
    handle->header.insetTop = c.stored.top;
    handle->header.insetRight = c.stored.right;
    handle->header.insetBottom = c.stored.bottom;
    DeriveChartValues(handle.get());
    ExpectMargins(*handle, c.expected);
  }

  // Header margins also replace the zeros of a chart without corner margins.
  auto unframed = FramedChart(5);
  unframed->header.layoutFlags = 0;
  unframed->header.insetTop = 3;
  DeriveChartValues(unframed.get());
  ExpectMargins(*unframed, {0, 3, 0, 0});
}

TEST(DeriveChartValues, SpecialIndexBelowVersion8) {
  const struct { uint32_t version, expected; } cases[] = {{1, 255}, {7, 255}, {8, 3}, {11, 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version);
    auto handle = NewHandle(c.version);
    handle->header.specialIndex = 3;
    DeriveChartValues(handle.get());
    EXPECT_EQ(handle->header.specialIndex, c.expected);
  }
}

TEST(DeriveChartValues, CornersAndCellCode) {
  auto handle = FramedChart(4);
  for (int i = 0; i < 4; ++i) {
    SetAngle(handle->header.corners[i], true, 71 + static_cast<uint32_t>(i), 52, 30, 0);
    SetAngle(handle->header.corners[i], false, 49, 52, 30, 0);
  }
  DeriveChartValues(handle.get());
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(testing::Message() << "corner " << i);
    const CornerPoint &point = handle->cornerPoints[i];
    EXPECT_EQ(point.x, 71.875 + i);
    EXPECT_EQ(point.y, 49.875);
    EXPECT_EQ(point.pixelColumn, handle->header.corners[i].pixelColumn);
    EXPECT_EQ(point.pixelRow, handle->header.corners[i].pixelRow);
  }
  // From corner 3 at 74.875, 49.875: 40 N, 105 W, one eighth each.
  EXPECT_EQ(handle->cellCode, 0x28349200u);
}

TEST(ConvertCorner, DegreesMinutesSecondsExactly) {
  CornerRecord record{};
  SetAngle(record, true, 74, 52, 30, 0);
  SetAngle(record, false, 49, 52, 30, 0);
  record.pixelRow = 785;
  record.pixelColumn = 975;
  CornerPoint point{};
  ConvertCorner(&record, &point);
  EXPECT_EQ(point.x, 74.875);
  EXPECT_EQ(point.y, 49.875);
  EXPECT_EQ(point.pixelColumn, 975u);
  EXPECT_EQ(point.pixelRow, 785u);
}

TEST(ConvertCorner, FractionIsInUnitsOfOneOver2To32Minus1) {
  CornerRecord full{};
  full.xFraction = 0xFFFFFFFFu;
  CornerRecord second{};
  second.xSeconds = 1;
  CornerRecord half{};
  half.xFraction = 0x80000000u;
  CornerPoint fullPoint{}, secondPoint{}, halfPoint{};
  ConvertCorner(&full, &fullPoint);
  ConvertCorner(&second, &secondPoint);
  ConvertCorner(&half, &halfPoint);

  EXPECT_EQ(fullPoint.x, 1.0 / 3600.0);
  EXPECT_EQ(fullPoint.x, secondPoint.x);
  // 2^31 is a little over half of 2^32 - 1.
  EXPECT_GT(halfPoint.x, 0.5 / 3600.0);
  EXPECT_LT(halfPoint.x - 0.5 / 3600.0, 1e-13);
}

TEST(ConvertCorner, TermsAreSummedInsideOut) {
  // Adding degrees first, dividing, or fusing the products each round to a
  // neighbouring double here.
  CornerRecord record{};
  SetAngle(record, false, 30, 31, 48, 0x7311D8A3u);
  CornerPoint point{};
  ConvertCorner(&record, &point);
  EXPECT_EQ(point.y, 0x1.e87b643429afcp+4);
}

TEST(CellCodeOf, PacksDegreesAndEighths) {
  const struct {
    double x, y;
    uint32_t expected;
  } cases[] = {
      {74.875, 49.875, 0x28349200u},  // 40 N 105 W, one eighth each
      {60.0, 45.0, 0x2D3C0000u},      // 45 N 120 W
      {180.0, 90.0, 0u},              // the origin of the code
      // South of the pole: the whole part is taken as an unsigned word before
      // the subtraction, so the large difference rounds to a whole number.
      {60.0, 100.99999999, 0xFFFF8000u},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y);
    CornerPoint point{c.x, c.y, 0, 0};
    EXPECT_EQ(CellCodeOf(&point), c.expected);
  }
}

TEST(TruncateToWord, DefinedForEveryDouble) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    uint32_t expected;
  } cases[] = {
      {7.9, 7u},
      {-0.9, 0u},
      {-1.0, 0xFFFFFFFFu},
      {-5.5, 0xFFFFFFFBu},
      {4294967296.0 * 3 + 5.5, 5u},  // low word of a value above 32 bits
      {-4294967296.0 - 8.0, 0xFFFFFFF8u},
      {9223372036854774784.0, 0xFFFFFC00u},  // largest double below 2^63
      {9223372036854775808.0, 0u},           // 2^63 and beyond: no 64-bit value
      {-9223372036854775808.0, 0u},
      {1e300, 0u},
      {-1e300, 0u},
      {inf, 0u},
      {-inf, 0u},
      {nan, 0u},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.value);
    EXPECT_EQ(TruncateToWord(c.value), c.expected);
  }
}

}  // namespace
}  // namespace tilechart
