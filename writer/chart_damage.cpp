// Damaged copies of chart bytes, the way real files get damaged.
#include <algorithm>
#include <stdexcept>

#include "writer/chart_words.h"

namespace tilechart::writer {

namespace {

// Each maker copies a chart and spoils one thing in the copy, leaving its input as it was. Those
// that aim at a tile first read the layout back, so they need a readable chart and a tile number
// inside its grid, and throw a usage error otherwise. Those that spoil the lead span need only a
// full header, and cutting needs nothing.
ChartLayout DescribeOrThrow(const Bytes &chart) {
  std::optional<ChartLayout> layout = ReadChartLayout(chart);
  if (!layout) throw host::Error(host::ErrorKind::kUsage, "not a chart the writer can read back");
  return *layout;
}

// The result points into `layout`, which must outlive it.
const TileIndexEntry &TileOrThrow(const ChartLayout &layout, uint32_t tileNumber) {
  if (tileNumber >= layout.tileCount) throw host::Error(host::ErrorKind::kUsage, "no such tile");
  return layout.tiles[tileNumber];
}

}  // namespace

Bytes CutAt(const Bytes &chart, size_t length) {
  return Bytes(chart.begin(),
               chart.begin() + static_cast<std::ptrdiff_t>(std::min(length, chart.size())));
}

Bytes WithWrongChecksum(const Bytes &chart, uint32_t tileNumber) {
  const ChartLayout layout = DescribeOrThrow(chart);
  TileOrThrow(layout, tileNumber);
  // A tile exists at this point, so a real table would start at least 8 bytes in; 0 can only mean
  // there is none.
  if (layout.checksumOffset == 0)
    throw host::Error(host::ErrorKind::kUsage, "chart has no checksum table");
  Bytes damaged = chart;
  const size_t offset = size_t{layout.checksumOffset} + size_t{tileNumber} * 4;
  WriteWord(damaged, offset, ReadWord(damaged, offset) + 1);
  return damaged;
}

Bytes WithDamagedBlock(const Bytes &chart, uint32_t tileNumber, uint32_t offsetInBlock) {
  const ChartLayout layout = DescribeOrThrow(chart);
  const TileIndexEntry &tile = TileOrThrow(layout, tileNumber);
  // Added in 64 bits so the sum cannot wrap. The test against the file size is needed because
  // ReadChartLayout does not check where blocks lie.
  const uint64_t offset = uint64_t{tile.blockOffset} + offsetInBlock;
  if (offsetInBlock >= tile.blockLength || offset >= chart.size()) {
    throw host::Error(host::ErrorKind::kUsage, "offset outside the tile block");
  }
  Bytes damaged = chart;
  damaged[static_cast<size_t>(offset)] =
      static_cast<uint8_t>(~damaged[static_cast<size_t>(offset)]);
  return damaged;
}

Bytes WithBlockPastEnd(const Bytes &chart, uint32_t tileNumber) {
  const ChartLayout layout = DescribeOrThrow(chart);
  TileOrThrow(layout, tileNumber);
  Bytes damaged = chart;
  const size_t entry = size_t{layout.tileIndexOffset} + size_t{tileNumber} * sizeof(TileIndexEntry);
  // The block now starts exactly where the file ends, with its length unchanged.
  WriteWord(damaged, entry + offsetof(TileIndexEntry, blockOffset), layout.fileSize);
  return damaged;
}

Bytes WithLeadSpanPastEnd(const Bytes &chart) {
  if (chart.size() < SDK_HEADER_SIZE)
    throw host::Error(host::ErrorKind::kUsage, "chart shorter than its header");
  Bytes damaged = chart;
  // leadSkip2 is applied after leadSkip1 as a signed move; aim one byte past the end.
  const int64_t leadSkip2 = static_cast<int32_t>(ReadWord(chart, kLeadSkip2Offset));
  // With 1000 bytes after the header and a leadSkip2 of 20, this gives 981; the two moves then add
  // up to 1001.
  const int64_t leadSkip1 = static_cast<int64_t>(chart.size()) + 1 - SDK_HEADER_SIZE - leadSkip2;
  WriteWord(damaged, kLeadSkip1Offset, static_cast<uint32_t>(leadSkip1 & 0xFFFFFFFF));
  return damaged;
}

Bytes WithLongestLeadSpan(const Bytes &chart) {
  if (chart.size() < SDK_HEADER_SIZE)
    throw host::Error(host::ErrorKind::kUsage, "chart shorter than its header");
  Bytes damaged = chart;
  WriteWord(damaged, kLeadSkip1Offset, 0x7FFFFFFFu);
  WriteWord(damaged, kLeadSkip2Offset, 0);
  return damaged;
}

}  // namespace tilechart::writer
