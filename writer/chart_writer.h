// The chart writer: builds chart files of any version from tile pixels (or a
// whole image), a palette pair and header fields, and can damage them the
// way real files get damaged. Every test fixture and the toolkit's `make`
// come from here. It is not part of the module.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/error.h"
#include "tilechart/tilechart.h"

namespace tilechart::writer {

// What the writer throws is host::Error: kUsage for a value or a call it
// refuses (a size, a position, a band out of turn), kSystem where zlib
// fails, and ChartTooLarge where the chart would pass the format's 32-bit
// file offsets, which make and the GDAL driver report with what to change.
class ChartTooLarge : public host::Error {
 public:
  explicit ChartTooLarge(const std::string &sentence)
      : Error(host::ErrorKind::kTooLarge, sentence) {}
};

using Bytes = std::vector<uint8_t>;
using Palette = std::array<PaletteEntry, 256>;

// A stored corner from a latitude and longitude in degrees and a pixel
// position: x = longitude + 180 and y = 90 - latitude, split into degrees,
// minutes, whole seconds and a fraction in units of 1/(2^32 - 1) second.
CornerRecord CornerFromDegrees(double latitude, double longitude, uint32_t pixelRow,
                               uint32_t pixelColumn);

// Whether a grid can be indexed: the tile count and the sizes taken from it
// (8, 4 and 20 bytes a tile) all fit in 32 bits. A builder with a grid that
// cannot be indexed writes only the header and the lead spans.
bool GridFitsIndex(uint32_t tilesAcross, uint32_t tilesDown);

// Where the sections of a built chart lie.
struct ChartLayout {
  uint32_t tileIndexOffset = 0;
  uint32_t checksumOffset = 0;        // 0 below version 4
  uint32_t tileCount = 0;             // index entries written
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

  // Each text is cut to the 128-byte field; one of 128 bytes or more fills
  // the field with no terminating zero.
  ChartBuilder &SetTexts(const std::string &primary, const std::string &secondary);
  // corner: 0 to 3 (SDK_CORNER_*); throws host::Error (kUsage) otherwise.
  ChartBuilder &SetCorner(int corner, const CornerRecord &record);

  // Pixels of the whole image, imageWidth x imageHeight, top row first; cut
  // into tiles, the parts of the grid beyond the image filled with `fill`.
  // Throws host::Error (kUsage) when the size does not match.
  ChartBuilder &SetImage(const std::vector<uint8_t> &pixels, uint8_t fill = 0);
  // Pixels of one tile at a grid position (column, row from the top),
  // tileWidth x tileHeight, top row first. Stored bottom row first, as the
  // bitmap holds them. Throws host::Error (kUsage) for a position outside the
  // grid or a size that does not match.
  ChartBuilder &SetTilePixels(uint32_t column, uint32_t row, const std::vector<uint8_t> &pixels);
  // A ready zlib stream (before the complemented bytes are applied) for a
  // tile number, used as it is: empty, oversized or damaged streams. Throws
  // host::Error (kUsage) for a tile number outside the grid. The last of
  // SetTilePixels and SetTileStream for a tile wins.
  ChartBuilder &SetTileStream(uint32_t tileNumber, const Bytes &stream);

  // Compression level for tiles made from pixels, 0 to 12 (default 6).
  ChartBuilder &SetCompressionLevel(int level);
  int CompressionLevel() const noexcept { return level_; }

  // Content of the lead and trailer spans (default empty); their lengths go
  // into leadSkip1/2 and trailerSkip1/2.
  ChartBuilder &SetLeadSpans(const Bytes &first, const Bytes &second);
  ChartBuilder &SetTrailerSpans(const Bytes &first, const Bytes &second);

  // Write only the header and the lead spans, whatever the grid: the file
  // ends where the tile index would begin. Grids that GridFitsIndex refuses
  // are always written this way, so Build() never sizes anything from them.
  ChartBuilder &SetHeaderOnly(bool headerOnly = true);

  // Header, lead spans, tile index, checksum table (version 4 and later,
  // compared unsigned), trailer spans, then the tile blocks in tile-number
  // order. Build() sets the four skip fields from the span lengths, and
  // altPalette to a copy of tilePalette unless SetAltPalette came after the
  // last SetTilePalette. Tiles not given any pixels or stream are written as
  // a tile of zeros (an empty block when tileWidth x tileHeight exceeds
  // 16 MiB, far beyond what any tile can decode to). Throws ChartTooLarge
  // when the file would not fit 32-bit offsets.
  Bytes Build() const;
  // The layout of what Build() returns.
  ChartLayout Layout() const;
  // The header as Build() writes it: the skip fields from the spans, and
  // altPalette copied from tilePalette unless set.
  ChartHeader StoredHeader() const;

 private:
  struct TileSource {
    bool isStream = false;  // else pixels, top row first
    Bytes bytes;
  };
  Bytes Assemble(ChartLayout &layout) const;
  bool WritesIndex() const;

  ChartHeader header_{};
  int level_ = 6;
  bool altIsCopy_ = true;
  bool headerOnly_ = false;
  Bytes lead1_, lead2_, trailer1_, trailer2_;
  std::map<uint32_t, TileSource> tiles_;  // by tile number; sparse, so huge grids cost nothing
};

// The layout of chart bytes written by ChartBuilder (read back from the
// header and index, the skip lengths taken as signed distances; nullopt when
// the bytes are too short to tell or the grid fails GridFitsIndex).
std::optional<ChartLayout> ReadChartLayout(const Bytes &chart);

// Damage, as real files show it. Each returns a changed copy, and throws
// host::Error (kUsage) when the chart has no such part to damage.
// The first `length` bytes (all of them when the chart is shorter).
Bytes CutAt(const Bytes &chart, size_t length);
// Adds 1 to the stored checksum of a tile (version 4 and later).
Bytes WithWrongChecksum(const Bytes &chart, uint32_t tileNumber);
// Complements the byte at `offsetInBlock` of a tile's block (not changing
// the checksum table).
Bytes WithDamagedBlock(const Bytes &chart, uint32_t tileNumber, uint32_t offsetInBlock);
// Sets a tile's blockOffset to the file size, so its first byte lies past
// the end of the file.
Bytes WithBlockPastEnd(const Bytes &chart, uint32_t tileNumber);
// Sets leadSkip1 so the tile index would start one byte past the end of the
// file.
Bytes WithLeadSpanPastEnd(const Bytes &chart);
// Sets leadSkip1 to the longest forward move, 0x7FFFFFFF, and leadSkip2 to
// 0: the tile index would start about 2 GiB past the end of the file, at a
// position above 2 GiB - 1 that a 32-bit seek still reaches.
Bytes WithLongestLeadSpan(const Bytes &chart);

// Low-level pieces, shared with tests.
// Complements every byte at a multiple of 32 (the stored form of a block,
// and back).
void ComplementBlock(Bytes &block);
// The checksum of a stored block: the sum of the restored bytes at
// multiples of 32.
uint32_t StoredBlockChecksum(const Bytes &storedBlock);
// A zlib stream of `data` at `level` (0 to 12, writer/tile_compressor.h);
// throws host::Error (kUsage) for another level.
Bytes Compress(const std::vector<uint8_t> &data, int level);

// Writes bytes to a file; false when it cannot.
bool WriteFile(const std::string &path, const Bytes &bytes);

}  // namespace tilechart::writer
