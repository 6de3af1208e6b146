// Reading the layout of a chart back from its bytes.
#include <cstring>

#include "writer/chart_words.h"

namespace tilechart::writer {

// Rebuilds a chart's layout from its bytes alone. The header gives the grid and the signed skips,
// the skips give the start of the tile index, and the entries are copied from there once the index
// and checksum table are known to lie inside the file. Where the blocks lie is not checked, so a
// caller must test an entry before following it.
std::optional<ChartLayout> ReadChartLayout(const Bytes &chart) {
  if (chart.size() < SDK_HEADER_SIZE || chart.size() > UINT32_MAX) return std::nullopt;
  ChartHeader header;
  std::memcpy(&header, chart.data(), sizeof header);
  if (!GridFitsIndex(header.tilesAcross, header.tilesDown)) return std::nullopt;

  // The skips are signed moves of the read position, as a reader applies them.
  const int64_t indexOffset = int64_t{SDK_HEADER_SIZE} + static_cast<int32_t>(header.leadSkip1) +
                              static_cast<int32_t>(header.leadSkip2);
  // GridFitsIndex has bounded the product, so it cannot wrap in 32 bits.
  const uint32_t count = header.tilesAcross * header.tilesDown;
  const bool hasChecksums = header.formatVersion >= 4;
  const int64_t tablesEnd =
      indexOffset + int64_t{count} * 8 + (hasChecksums ? int64_t{count} * 4 : 0);
  if (indexOffset < 0 || tablesEnd > static_cast<int64_t>(chart.size())) return std::nullopt;

  ChartLayout layout;
  layout.tileIndexOffset = static_cast<uint32_t>(indexOffset);
  layout.checksumOffset =
      hasChecksums ? static_cast<uint32_t>(indexOffset + int64_t{count} * 8) : 0;
  layout.tileCount = count;
  layout.tiles.resize(count);
  if (count != 0) {
    std::memcpy(layout.tiles.data(), chart.data() + indexOffset,
                size_t{count} * sizeof(TileIndexEntry));
  }
  layout.fileSize = static_cast<uint32_t>(chart.size());
  return layout;
}

}  // namespace tilechart::writer
