// GetChartInfo: the description of an open chart, filled field by field
// from the handle as the open left it.
#include <cstddef>
#include <cstring>

#include "base/operations.h"

namespace tilechart {
namespace {

// Scale of the chart from the low byte of mapClass; the lower bits are
// tested first, so class 10 (bits 1 and 3) is 1:24000.
uint32_t ScaleDenominatorOf(uint32_t mapClass) {
  const uint32_t scaleClass = mapClass & 0xFFu;
  if (scaleClass & 0x03u) return 24000;
  if (scaleClass & 0x04u) return 25000;
  if (scaleClass & 0x08u) return 100000;
  return 0;
}

// Copies a text up to its zero, at most 127 characters, then a zero. A
// source without a zero is read no further than its field. Bytes of the
// destination after the written zero keep what the caller had there.
void CopyText(char (&destination)[SDK_TEXT_FIELD_SIZE], const char (&source)[SDK_TEXT_FIELD_SIZE]) {
  size_t length = 0;
  while (length < SDK_TEXT_FIELD_SIZE - 1 && source[length] != '\0') ++length;
  std::memcpy(destination, source, length);
  destination[length] = '\0';
}

}  // namespace

ResultCode SDK_CALL GetChartInfo(ChartHandle *handle, ChartInfo *info) {
  // A null handle or record is outside the host contract. Rather than crash
  // the host, such a call reads and writes nothing and reports a data error.
  if (handle == nullptr || info == nullptr) return SDK_ERR_DATA;

  const ChartHeader &header = handle->header;

  for (int i = 0; i < 4; ++i) {
    const CornerPoint &point = handle->cornerPoints[i];
    info->cornerPixels[i].pixelColumn = point.pixelColumn;
    info->cornerPixels[i].pixelRow = point.pixelRow;
    info->cornerDegrees[i].latitude = 90.0 - point.y;
    info->cornerDegrees[i].longitude = point.x - 180.0;
  }

  for (int i = 0; i < 4; ++i) info->insets[i] = handle->insets[i];

  info->fileKind = header.fileKind;
  info->formatVersion = header.formatVersion;
  info->scaleDenominator = ScaleDenominatorOf(header.mapClass);
  info->auxClassBits = header.mapClass & 0xFF00u;

  CopyText(info->primaryText, header.primaryText);
  CopyText(info->secondaryText, header.secondaryText);

  info->packedHigh = header.packedPair >> 16;
  info->packedLow = header.packedPair & 0xFFFFu;

  info->imageWidth = header.imageWidth;
  info->imageHeight = header.imageHeight;
  info->tileWidth = header.tileWidth;
  info->tileHeight = header.tileHeight;
  info->tilesAcross = header.tilesAcross;
  info->tilesDown = header.tilesDown;
  info->auxValue1 = header.auxValue1;
  info->auxValue2 = header.auxValue2;

  info->infoWord1 = header.infoWord1;
  info->infoWord2 = header.infoWord2;

  info->infoWord3Low = header.infoWord3 & 0xFFFFu;
  info->infoWord3Top = header.infoWord3 & 0xFF000000u;

  std::memcpy(info->tilePalette, header.tilePalette, sizeof info->tilePalette);
  std::memcpy(info->altPalette, header.altPalette, sizeof info->altPalette);

  return SDK_OK;
}

}  // namespace tilechart
