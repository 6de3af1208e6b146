// The chart builder: header fields, tiles and spans laid out as a chart file.
#include "writer/chart_writer.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "writer/chart_words.h"
#include "writer/tile_compressor.h"

namespace tilechart::writer {

// Gathers header fields, tiles and spans, and lays them out as one chart in memory. The setters
// mostly just store, but tiles are checked and numbered against the geometry in force at the call,
// so that must be set first. Assemble does the work behind both Build and Layout: it makes every
// block in its stored form, works out all offsets from their sizes, then appends header, lead
// spans, index, checksums, trailer spans and blocks in that order. An offset beyond 32 bits throws
// instead of wrapping.
static_assert(sizeof(ChartHeader) == SDK_HEADER_SIZE);
// Entries are copied to the file as they lie in memory, and the offset arithmetic counts 8 bytes
// for each, so padding or a new field would break both.
static_assert(sizeof(TileIndexEntry) == 8);

namespace {

// Larger default tiles are left empty rather than compressed: no tile can
// decode to anything near this.
constexpr uint64_t kLargestZeroTile = uint64_t{1} << 24;

// Rounds up without a sum that could overflow: 1000 over 300 gives 3 and a remainder, hence 4. A
// tile length of 0 gives an empty grid rather than a division by zero.
uint32_t TilesToCover(uint32_t length, uint32_t tileLength) {
  if (tileLength == 0) return 0;
  return length / tileLength + (length % tileLength != 0 ? 1 : 0);
}

uint32_t CheckedOffset(uint64_t offset) {
  if (offset > UINT32_MAX) throw ChartTooLarge("chart too large for 32-bit offsets");
  return static_cast<uint32_t>(offset);
}

void Append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

// Longer text is cut to the field, and text that fills it exactly has no terminating zero.
void CopyText(char (&field)[SDK_TEXT_FIELD_SIZE], const std::string &text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
}

// Top row first in, bottom row first out.
Bytes BottomUp(const std::vector<uint8_t> &pixels, uint32_t width, uint32_t height) {
  Bytes rows(pixels.size());
  if (rows.empty()) return rows;
  for (uint32_t row = 0; row < height; ++row) {
    std::memcpy(rows.data() + size_t{height - 1 - row} * width, pixels.data() + size_t{row} * width,
                width);
  }
  return rows;
}

}  // namespace

ChartBuilder::ChartBuilder(uint32_t version) {
  header_.fileKind = SDK_FILE_KIND;
  header_.formatVersion = version;
}

ChartBuilder &ChartBuilder::SetGeometry(uint32_t imageWidth, uint32_t imageHeight,
                                        uint32_t tileWidth, uint32_t tileHeight) {
  header_.imageWidth = imageWidth;
  header_.imageHeight = imageHeight;
  header_.tileWidth = tileWidth;
  header_.tileHeight = tileHeight;
  return SetGrid(TilesToCover(imageWidth, tileWidth), TilesToCover(imageHeight, tileHeight));
}

// SetGeometry ends by calling this, so a grid of one's own has to be set after it. Tiles already
// stored keep their numbers and may land elsewhere in a grid of another shape.
ChartBuilder &ChartBuilder::SetGrid(uint32_t tilesAcross, uint32_t tilesDown) {
  header_.tilesAcross = tilesAcross;
  header_.tilesDown = tilesDown;
  return *this;
}

ChartBuilder &ChartBuilder::SetTilePalette(const Palette &palette) {
  std::memcpy(header_.tilePalette, palette.data(), sizeof header_.tilePalette);
  // Turns the alt palette back into a copy, so a separate one must be set after the tile palette.
  altIsCopy_ = true;
  return *this;
}

ChartBuilder &ChartBuilder::SetAltPalette(const Palette &palette) {
  std::memcpy(header_.altPalette, palette.data(), sizeof header_.altPalette);
  altIsCopy_ = false;
  return *this;
}

ChartBuilder &ChartBuilder::SetTexts(const std::string &primary, const std::string &secondary) {
  CopyText(header_.primaryText, primary);
  CopyText(header_.secondaryText, secondary);
  return *this;
}

ChartBuilder &ChartBuilder::SetCorner(int corner, const CornerRecord &record) {
  if (corner < 0 || corner > 3) throw host::Error(host::ErrorKind::kUsage, "corner must be 0 to 3");
  header_.corners[corner] = record;
  return *this;
}

ChartBuilder &ChartBuilder::SetImage(const std::vector<uint8_t> &pixels, uint8_t fill) {
  const uint32_t imageWidth = header_.imageWidth;
  const uint32_t imageHeight = header_.imageHeight;
  if (pixels.size() != uint64_t{imageWidth} * imageHeight) {
    throw host::Error(host::ErrorKind::kUsage,
                      "image size does not match imageWidth x imageHeight");
  }
  // The pixels are dropped here, not kept for later: turning header-only off afterwards does not
  // bring them back.
  if (!WritesIndex()) return *this;  // no tile would be written
  const uint32_t tileWidth = header_.tileWidth;
  const uint32_t tileHeight = header_.tileHeight;
  std::vector<uint8_t> tile(size_t{tileWidth} * tileHeight);
  for (uint32_t row = 0; row < header_.tilesDown; ++row) {
    for (uint32_t column = 0; column < header_.tilesAcross; ++column) {
      for (uint32_t y = 0; y < tileHeight; ++y) {
        // Computed in 64 bits because a grid may reach far beyond the image; such positions count
        // as outside and take the fill.
        const uint64_t imageY = uint64_t{row} * tileHeight + y;
        for (uint32_t x = 0; x < tileWidth; ++x) {
          const uint64_t imageX = uint64_t{column} * tileWidth + x;
          const bool inside = imageX < imageWidth && imageY < imageHeight;
          tile[size_t{y} * tileWidth + x] =
              inside ? pixels[static_cast<size_t>(imageY * imageWidth + imageX)] : fill;
        }
      }
      SetTilePixels(column, row, tile);
    }
  }
  return *this;
}

ChartBuilder &ChartBuilder::SetTilePixels(uint32_t column, uint32_t row,
                                          const std::vector<uint8_t> &pixels) {
  if (column >= header_.tilesAcross || row >= header_.tilesDown) {
    throw host::Error(host::ErrorKind::kUsage, "tile position outside the grid");
  }
  if (pixels.size() != uint64_t{header_.tileWidth} * header_.tileHeight) {
    throw host::Error(host::ErrorKind::kUsage, "tile size does not match tileWidth x tileHeight");
  }
  // Rows are given from the top but numbered from the bottom. In a grid 3 across and 2 down,
  // column 1 of row 0 is tile 4. Setting the same tile again replaces it.
  const uint64_t number = uint64_t{header_.tilesDown - 1 - row} * header_.tilesAcross + column;
  // A number beyond 32 bits is silently passed over; a grid that large fails GridFitsIndex, so
  // Assemble would write no tiles for it anyway.
  if (number <= UINT32_MAX) tiles_[static_cast<uint32_t>(number)] = TileSource{false, pixels};
  return *this;
}

// Takes the file's own numbering, bottom row first. The stream is not compressed or checked, but
// Assemble still complements it, so it is given in its plain form.
ChartBuilder &ChartBuilder::SetTileStream(uint32_t tileNumber, const Bytes &stream) {
  if (tileNumber >= uint64_t{header_.tilesAcross} * header_.tilesDown) {
    throw host::Error(host::ErrorKind::kUsage, "tile number outside the grid");
  }
  tiles_[tileNumber] = TileSource{true, stream};
  return *this;
}

ChartBuilder &ChartBuilder::SetCompressionLevel(int level) {
  level_ = level;
  return *this;
}

ChartBuilder &ChartBuilder::SetLeadSpans(const Bytes &first, const Bytes &second) {
  lead1_ = first;
  lead2_ = second;
  return *this;
}

ChartBuilder &ChartBuilder::SetTrailerSpans(const Bytes &first, const Bytes &second) {
  trailer1_ = first;
  trailer2_ = second;
  return *this;
}

ChartBuilder &ChartBuilder::SetHeaderOnly(bool headerOnly) {
  headerOnly_ = headerOnly;
  return *this;
}

bool ChartBuilder::WritesIndex() const {
  return !headerOnly_ && GridFitsIndex(header_.tilesAcross, header_.tilesDown);
}

Bytes ChartBuilder::Build() const {
  ChartLayout layout;
  return Assemble(layout);
}

// Compresses and assembles the whole chart just to learn the offsets, so it costs as much as
// Build.
ChartLayout ChartBuilder::Layout() const {
  ChartLayout layout;
  Assemble(layout);
  return layout;
}

// The skips are always the sizes of the spans as they stand now, which keeps the header in step
// with what Assemble appends.
ChartHeader ChartBuilder::StoredHeader() const {
  ChartHeader header = header_;
  if (altIsCopy_) std::memcpy(header.altPalette, header.tilePalette, sizeof header.altPalette);
  header.leadSkip1 = CheckedOffset(lead1_.size());
  header.leadSkip2 = CheckedOffset(lead2_.size());
  header.trailerSkip1 = CheckedOffset(trailer1_.size());
  header.trailerSkip2 = CheckedOffset(trailer2_.size());
  return header;
}

Bytes ChartBuilder::Assemble(ChartLayout &layout) const {
  const ChartHeader header = StoredHeader();

  Bytes out(SDK_HEADER_SIZE);
  std::memcpy(out.data(), &header, sizeof header);
  Append(out, lead1_);
  Append(out, lead2_);
  layout = ChartLayout{};
  layout.tileIndexOffset = CheckedOffset(out.size());
  // The index offset is set even when no index follows; it then equals the file size, and the tile
  // count stays 0.
  if (!WritesIndex()) {
    layout.fileSize = layout.tileIndexOffset;
    return out;
  }

  // GridFitsIndex keeps every size below in 32 bits.
  const uint32_t count = header.tilesAcross * header.tilesDown;
  const bool hasChecksums = header.formatVersion >= 4;
  const uint64_t tileBytes = uint64_t{header.tileWidth} * header.tileHeight;
  // One compressor for every tile, made when the first needs it.
  std::optional<TileCompressor> compressor;
  const auto compress = [&](const std::vector<uint8_t> &pixels, Bytes &stream) {
    if (!compressor) compressor.emplace(level_);
    compressor->Compress(pixels, stream);
  };
  Bytes zeroTile;
  // Above the limit zeroTile stays empty, so tiles that were never set get blocks of length 0. Its
  // rows are all alike, so it needs no turning.
  if (tileBytes <= kLargestZeroTile) {
    compress(std::vector<uint8_t>(static_cast<size_t>(tileBytes)), zeroTile);
  }

  std::vector<Bytes> blocks(count);
  for (uint32_t n = 0; n < count; ++n) {
    const auto found = tiles_.find(n);
    if (found == tiles_.end()) {
      blocks[n] = zeroTile;
    } else if (found->second.isStream) {
      blocks[n] = found->second.bytes;
    } else {
      compress(BottomUp(found->second.bytes, header.tileWidth, header.tileHeight), blocks[n]);
    }
    // Each block is its own copy, so complementing it leaves zeroTile plain for the next tile that
    // was not set.
    ComplementBlock(blocks[n]);
  }

  const uint64_t checksumOffset = uint64_t{layout.tileIndexOffset} + uint64_t{count} * 8;
  // With 6 tiles at version 4 and trailer spans of 10 and 6 bytes, the blocks start 48 + 24 + 16 =
  // 88 bytes after the start of the index.
  uint64_t blockOffset = checksumOffset + (hasChecksums ? uint64_t{count} * 4 : 0) +
                         trailer1_.size() + trailer2_.size();
  layout.tileCount = count;
  layout.checksumOffset = hasChecksums ? CheckedOffset(checksumOffset) : 0;
  layout.tiles.resize(count);
  for (uint32_t n = 0; n < count; ++n) {
    layout.tiles[n].blockLength = CheckedOffset(blocks[n].size());
    layout.tiles[n].blockOffset = CheckedOffset(blockOffset);
    blockOffset += blocks[n].size();
  }
  // The loop checks where each block starts; this also catches a last block that ends beyond the
  // limit.
  layout.fileSize = CheckedOffset(blockOffset);

  out.reserve(layout.fileSize);
  const size_t indexStart = out.size();
  out.resize(indexStart + size_t{count} * sizeof(TileIndexEntry));
  if (count != 0) {
    std::memcpy(out.data() + indexStart, layout.tiles.data(),
                size_t{count} * sizeof(TileIndexEntry));
  }
  if (hasChecksums) {
    const size_t tableStart = out.size();
    out.resize(tableStart + size_t{count} * 4);
    for (uint32_t n = 0; n < count; ++n) {
      // The blocks are already complemented here, which is the form the checksum expects.
      WriteWord(out, tableStart + size_t{n} * 4, StoredBlockChecksum(blocks[n]));
    }
  }
  // The trailer spans sit between the tables and the blocks. The offsets above count on this
  // order, so moving an append would leave every index entry pointing at the wrong bytes.
  Append(out, trailer1_);
  Append(out, trailer2_);
  for (const Bytes &block : blocks) Append(out, block);
  return out;
}

}  // namespace tilechart::writer
