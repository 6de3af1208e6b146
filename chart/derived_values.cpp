// The values a chart's open derives from its header: version defaults, the
// version 1 class coding, span and extent words, margins, the special index,
// and (through corner_degrees) the corners and the cell code.
#include "chart/derived_values.h"

#include "chart/corner_degrees.h"

namespace tilechart {
namespace {

constexpr uint32_t kDefaultAuxValue = 160;

// Version 1 files code the scale class as single bits: the lowest of bits
// 1-4 that is set names the class; with none set the byte stays.
uint32_t ConvertScaleClass(uint32_t byte) {
  if (byte & 0x02u) return 3;
  if (byte & 0x04u) return 4;
  if (byte & 0x08u) return 8;
  if (byte & 0x10u) return 10;
  return byte;
}

// The same for the auxiliary class byte, over bits 1-3.
uint32_t ConvertAuxClass(uint32_t byte) {
  if (byte & 0x02u) return 2;
  if (byte & 0x04u) return 3;
  if (byte & 0x08u) return 4;
  return byte;
}

uint32_t ConvertVersion1MapClass(uint32_t mapClass) {
  const uint32_t scaleClass = ConvertScaleClass(mapClass & 0xFFu);
  const uint32_t auxClass = ConvertAuxClass((mapClass >> 8) & 0xFFu);
  return (mapClass & 0xFFFF0000u) | (auxClass << 8) | scaleClass;
}

uint32_t Smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }
uint32_t Larger(uint32_t a, uint32_t b) { return a > b ? a : b; }

// Margins from the corner pixels; a corner beyond the image edge makes the
// right or bottom margin wrap around, as stored.
void SetMarginsFromCorners(const ChartHeader &header, uint32_t insets[4]) {
  const CornerRecord *c = header.corners;
  insets[SDK_INSET_TOP] =
      Smaller(c[SDK_CORNER_TOP_LEFT].pixelRow, c[SDK_CORNER_TOP_RIGHT].pixelRow);
  insets[SDK_INSET_LEFT] =
      Smaller(c[SDK_CORNER_TOP_LEFT].pixelColumn, c[SDK_CORNER_BOTTOM_LEFT].pixelColumn);
  insets[SDK_INSET_BOTTOM] = header.imageHeight - Larger(c[SDK_CORNER_BOTTOM_LEFT].pixelRow,
                                                         c[SDK_CORNER_BOTTOM_RIGHT].pixelRow);
  insets[SDK_INSET_RIGHT] = header.imageWidth - Larger(c[SDK_CORNER_TOP_RIGHT].pixelColumn,
                                                       c[SDK_CORNER_BOTTOM_RIGHT].pixelColumn);
}

void SetMargins(ChartHandle *handle) {
  const ChartHeader &header = handle->header;
  if (header.layoutFlags & 1u) {
    SetMarginsFromCorners(header, handle->insets);
  } else {
    for (uint32_t &inset : handle->insets) inset = 0;
  }
  // From version 5 on, stored margins win as a group when any is nonzero.
  const bool stored = header.insetLeft != 0 || header.insetTop != 0 || header.insetRight != 0 ||
                      header.insetBottom != 0;
  if (header.formatVersion >= 5 && stored) {
    handle->insets[SDK_INSET_LEFT] = header.insetLeft;
    handle->insets[SDK_INSET_TOP] = header.insetTop;
    handle->insets[SDK_INSET_RIGHT] = header.insetRight;
    handle->insets[SDK_INSET_BOTTOM] = header.insetBottom;
  }
}

}  // namespace

void ApplyVersionDefaults(ChartHandle *handle) {
  ChartHeader &header = handle->header;
  if (header.formatVersion < 3) {
    header.auxValue1 = kDefaultAuxValue;
    header.auxValue2 = kDefaultAuxValue;
  }
  if (header.auxValue1 == 0) header.auxValue1 = kDefaultAuxValue;
  if (header.auxValue2 == 0) header.auxValue2 = kDefaultAuxValue;
}

void DeriveChartValues(ChartHandle *handle) {
  ChartHeader &header = handle->header;
  if (header.formatVersion < 2) header.mapClass = ConvertVersion1MapClass(header.mapClass);

  handle->spanWidth = header.imageWidth;
  handle->spanHeight = header.imageHeight;
  handle->spanX = 0;
  handle->spanY = 0;

  SetMargins(handle);

  if (header.formatVersion < 8) header.specialIndex = 255;

  handle->extentWidth = header.imageWidth;
  handle->extentHeight = header.imageHeight;

  for (int i = 0; i < 4; ++i) ConvertCorner(&header.corners[i], &handle->cornerPoints[i]);

  handle->cellCode = CellCodeOf(&handle->cornerPoints[SDK_CORNER_BOTTOM_RIGHT]);
}

}  // namespace tilechart
