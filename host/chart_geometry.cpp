// Whether a chart can be drawn, the image part of its tiles and top-down rows.
#include "host/chart_geometry.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tilechart::host {
namespace {

constexpr uint64_t kMaxSide = INT32_MAX;  // what an int-indexed picture can address

std::string Size(uint64_t width, uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// Tiles a chart can index: the tile index, checksum table and their sum
// with the sizes taken from the count (20 bytes a tile) fit 32 bits.
constexpr uint64_t kMostTiles = UINT32_MAX / 20;
constexpr uint64_t kChartSizeLimit = UINT32_MAX;

// The word "tiles" opens the phrase so that it can start a refusal in TileSizeProblem and
// NewChartTileProblem, each of which appends its own reason.
std::string TilesOf(uint64_t width, uint64_t height) {
  return "tiles of " + Size(width, height) + " pixels";
}

}  // namespace

std::string TileSizeProblem(uint64_t tileWidth, uint64_t tileHeight) {
  if (tileWidth == 0 || tileHeight == 0) {
    return "the tiles are empty (" + Size(tileWidth, tileHeight) +
           " pixels): width and height must be at least 1";
  }
  // Each side is tested before the product. Two huge 64-bit sides could wrap to a small product
  // and pass, but once both are within SDK_PIXEL_ROOM the product is exact.
  if (tileWidth > SDK_PIXEL_ROOM || tileHeight > SDK_PIXEL_ROOM ||
      tileWidth * tileHeight > SDK_PIXEL_ROOM) {
    // The product is quoted only when neither side alone passes the room; otherwise it may have
    // wrapped, and the sentence says "more pixels" without a number.
    const std::string held = tileWidth > SDK_PIXEL_ROOM || tileHeight > SDK_PIXEL_ROOM
                                 ? std::string("more pixels")
                                 : std::to_string(tileWidth * tileHeight) + " pixels";
    return TilesOf(tileWidth, tileHeight) + " cannot be decoded: they hold " + held +
           ", more than the " + std::to_string(SDK_PIXEL_ROOM) + " a decoded tile can hold";
  }
  return {};
}

std::string NewChartTileProblem(uint64_t imageWidth, uint64_t imageHeight, uint64_t tileWidth,
                                uint64_t tileHeight, uint32_t version) {
  // This has to come first: it rules out zero sides, which the divisions below could not take, and
  // bounds the tile's pixel count for the last test.
  if (std::string problem = TileSizeProblem(tileWidth, tileHeight); !problem.empty()) {
    return problem;
  }
  // Division rounded up, so a partly filled last column or row still counts as a tile: an image
  // 1000 pixels wide in tiles of 256 gives (1000 + 255) / 256 = 4 across.
  const uint64_t across = (imageWidth + tileWidth - 1) / tileWidth;
  const uint64_t down = (imageHeight + tileHeight - 1) / tileHeight;
  const uint64_t tiles = across * down;
  const std::string cut = TilesOf(tileWidth, tileHeight) + " cut the image of " +
                          Size(imageWidth, imageHeight) + " pixels into " + Size(across, down) +
                          " = " + std::to_string(tiles) + " tiles";
  // Testing the count before the size keeps tiles * perTile below far inside 64 bits.
  if (tiles > kMostTiles) {
    return cut + ", more tiles than a chart can index (" + std::to_string(kMostTiles) +
           "); use larger tiles";
  }
  // The least a tile can cost: 19 bytes before version 4, and 23 from version 4 on, where a
  // checksum is added. At 23 bytes a tile, 200,000,000 tiles pass the count limit above but need
  // 4,600,000,000 bytes, so the size test still refuses them.
  const uint64_t perTile = 8 + (version >= 4 ? 4 : 0) + 11;
  const uint64_t smallest = SDK_HEADER_SIZE + tiles * perTile;
  if (smallest > kChartSizeLimit) {
    return cut + "; the chart would take at least " + std::to_string(smallest) +
           " bytes, more than the " + std::to_string(kChartSizeLimit) +
           " a chart can address; use larger tiles";
  }
  // Tested last, so a grid that is too big is reported with its numbers first. The limit is 23
  // pixels whatever the version: 4 x 5 = 20 is refused, 4 x 6 = 24 is accepted.
  if (tileWidth * tileHeight < kSmallestTilePixels) {
    return TilesOf(tileWidth, tileHeight) + " are too small: every tile costs at least " +
           std::to_string(kTileFixedBytes) +
           " bytes of index, checksum and stream besides its pixels, and a decode of its own, "
           "so tiles must hold at least " +
           std::to_string(kSmallestTilePixels) +
           " pixels, or the chart holds more of that than of its picture; use larger tiles";
  }
  return {};
}

std::string GeometryProblem(const ChartInfo &info) {
  if (info.imageWidth == 0 || info.imageHeight == 0) {
    return "the image is empty (" + Size(info.imageWidth, info.imageHeight) + " pixels)";
  }
  if (info.imageWidth > kMaxSide || info.imageHeight > kMaxSide) {
    return "the image of " + Size(info.imageWidth, info.imageHeight) +
           " pixels is too large (at most " + std::to_string(kMaxSide) + " pixels a side)";
  }
  if (std::string problem = TileSizeProblem(info.tileWidth, info.tileHeight); !problem.empty()) {
    return problem;
  }
  if (info.tilesAcross > kMaxSide || info.tilesDown > kMaxSide) {
    return "the grid of " + Size(info.tilesAcross, info.tilesDown) + " tiles is too large";
  }
  // Widened to 64 bits because a 32-bit product could wrap and make a large grid look too small. A
  // grid with no columns or rows is refused here too, since the image is known by now not to be
  // empty.
  if (uint64_t{info.tilesAcross} * info.tileWidth < info.imageWidth ||
      uint64_t{info.tilesDown} * info.tileHeight < info.imageHeight) {
    return "the grid of " + Size(info.tilesAcross, info.tilesDown) + " tiles of " +
           Size(info.tileWidth, info.tileHeight) + " pixels does not cover the image of " +
           Size(info.imageWidth, info.imageHeight) + " pixels";
  }
  return {};
}

// Clips the tile against the right and bottom edges separately. With an image 1000 pixels wide and
// tiles of 256, column 3 starts at 768 and min(256, 1000 - 768) leaves a width of 232.
TileExtent TileInsideImage(const ChartInfo &info, int32_t column, int32_t row) {
  if (column < 0 || row < 0 || static_cast<uint32_t>(column) >= info.tilesAcross ||
      static_cast<uint32_t>(row) >= info.tilesDown) {
    return {};
  }
  const uint64_t left = uint64_t{info.tileWidth} * static_cast<uint32_t>(column);
  const uint64_t top = uint64_t{info.tileHeight} * static_cast<uint32_t>(row);
  TileExtent extent;
  // A tile that starts at or past the edge keeps width 0. Without this test the unsigned
  // subtraction would wrap and yield a full tile width.
  if (left < info.imageWidth) {
    extent.width =
        static_cast<uint32_t>(std::min<uint64_t>(info.tileWidth, info.imageWidth - left));
  }
  if (top < info.imageHeight) {
    extent.height =
        static_cast<uint32_t>(std::min<uint64_t>(info.tileHeight, info.imageHeight - top));
  }
  // A tile beyond just one edge would otherwise report one side above zero, so both are cleared to
  // keep the 0 x 0 answer.
  if (extent.width == 0 || extent.height == 0) return {};
  return extent;
}

bool CopyTileTopDown(const Tile &tile, uint32_t tileWidth, uint32_t tileHeight, uint8_t *out,
                     size_t stride) {
  // Checked before the first write, so a short tile leaves `out` untouched.
  if (tile.pixels.size() < size_t{tileWidth} * tileHeight) return false;
  for (uint32_t y = 0; y < tileHeight; ++y) {
    // Output row y comes from stored row tileHeight - 1 - y: with 3 rows, row 0 is read from
    // stored row 2. Padding is copied along with the picture, and bytes between tileWidth and the
    // stride are left as they were.
    std::memcpy(out + size_t{y} * stride,
                tile.pixels.data() + size_t{tileHeight - 1 - y} * tileWidth, tileWidth);
  }
  return true;
}

}  // namespace tilechart::host
