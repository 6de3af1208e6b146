// The chart writer: builds chart files of any version from tile pixels (or a
// whole image), a palette pair and header fields, and can damage them the
// way real files get damaged. Every test fixture and the toolkit's `make`
// come from here. It is not part of the module.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tilechart/tilechart.h"

namespace tilechart::writer {

using Bytes = std::vector<uint8_t>;
using Palette = std::array<PaletteEntry, 256>;

// A stored corner from a latitude and longitude in degrees and a pixel
// position: x = longitude + 180 and y = 90 - latitude, split into degrees,
// minutes, whole seconds and a fraction in units of 1/(2^32 - 1) second.
CornerRecord CornerFromDegrees(double latitude, double longitude, uint32_t pixelRow,
                               uint32_t pixelColumn);

// Where the sections of a built chart lie.
struct ChartLayout {
  uint32_t tileIndexOffset = 0;
  uint32_t checksumOffset = 0;  // 0 below version 4
  uint32_t tileCount = 0;
  std::vector<TileIndexEntry> tiles;  // tile-number order
  uint32_t fileSize = 0;
};

class ChartBuilder {
 public:
  // A chart of `version` (1 to 11; other values are written as given, for
  // refusal tests) with fileKind 3, an empty grid and a black palette pair.
  explicit ChartBuilder(uint32_t version = 10);

  // Every header field, for tests that set one directly. The grid, skip and
  // palette fields are filled in by the setters below and by Build().
  ChartHeader &Header() { return header_; }
  const ChartHeader &Header() const { return header_; }

  // Image and tile size; the grid is the image cut into tiles, the last
  // column and row reaching beyond the image where it does not divide.
  ChartBuilder &SetGeometry(uint32_t imageWidth, uint32_t imageHeight, uint32_t tileWidth,
                            uint32_t tileHeight);
  // An explicit grid, for charts whose grid does not follow from the image.
  ChartBuilder &SetGrid(uint32_t tilesAcross, uint32_t tilesDown);

  // The tile palette; altPalette becomes an exact copy (so the module
  // computes gray levels) unless SetAltPalette is called afterwards.
  ChartBuilder &SetTilePalette(const Palette &palette);
  ChartBuilder &SetAltPalette(const Palette &palette);

  ChartBuilder &SetTexts(const std::string &primary, const std::string &secondary);
  ChartBuilder &SetCorner(int corner, const CornerRecord &record);

  // Pixels of the whole image, imageWidth x imageHeight, top row first; cut
  // into tiles, the parts of the grid beyond the image filled with `fill`.
  ChartBuilder &SetImage(const std::vector<uint8_t> &pixels, uint8_t fill = 0);
  // Pixels of one tile at a grid position (column, row from the top),
  // tileWidth x tileHeight, top row first. Stored bottom row first, as the
  // bitmap holds them.
  ChartBuilder &SetTilePixels(uint32_t column, uint32_t row, const std::vector<uint8_t> &pixels);
  // A ready zlib stream (before the complemented bytes are applied) for a
  // tile number, used as it is: empty, oversized or damaged streams.
  ChartBuilder &SetTileStream(uint32_t tileNumber, const Bytes &stream);

  // zlib level for tiles made from pixels (default 6).
  ChartBuilder &SetCompressionLevel(int level);

  // Content of the lead and trailer spans (default empty); their lengths go
  // into leadSkip1/2 and trailerSkip1/2.
  ChartBuilder &SetLeadSpans(const Bytes &first, const Bytes &second);
  ChartBuilder &SetTrailerSpans(const Bytes &first, const Bytes &second);

  // Tiles not given any pixels or stream are written as a tile of zeros.
  Bytes Build() const;
  // The layout of what Build() returns.
  ChartLayout Layout() const;

 private:
  ChartHeader header_{};
  int level_ = 6;
  bool altIsCopy_ = true;
  Bytes lead1_, lead2_, trailer1_, trailer2_;
  std::vector<std::optional<std::vector<uint8_t>>> tilePixels_;  // tile-number order
  std::vector<std::optional<Bytes>> tileStreams_;
};

// The layout of chart bytes written by ChartBuilder (read back from the
// header and index; nullopt when the bytes are too short to tell).
std::optional<ChartLayout> DescribeChart(const Bytes &chart);

// Damage, as real files show it. Each returns a changed copy.
Bytes CutAt(const Bytes &chart, size_t length);
// Changes the stored checksum of a tile (version 4 and later).
Bytes WithWrongChecksum(const Bytes &chart, uint32_t tileNumber);
// Flips the byte at `offsetInBlock` of a tile's block (not changing the
// checksum table).
Bytes WithDamagedBlock(const Bytes &chart, uint32_t tileNumber, uint32_t offsetInBlock);
// Makes a tile's index entry point past the end of the file.
Bytes WithBlockPastEnd(const Bytes &chart, uint32_t tileNumber);
// Sets leadSkip1 so the tile index would start past the end of the file.
Bytes WithLeadSpanPastEnd(const Bytes &chart);

// Low-level pieces, shared with tests.
// Complements every byte at a multiple of 32 (the stored form of a block,
// and back).
void ComplementBlock(Bytes &block);
// The checksum of a stored block: the sum of the restored bytes at
// multiples of 32.
uint32_t StoredBlockChecksum(const Bytes &storedBlock);
// A zlib stream of `data` at `level`.
Bytes Compress(const std::vector<uint8_t> &data, int level);

// Writes bytes to a file; false when it cannot.
bool WriteFile(const std::string &path, const Bytes &bytes);

}  // namespace tilechart::writer
