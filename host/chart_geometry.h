// A chart's image and tile grid as a picture: whether it can be drawn at
// all, which part of each tile lies inside the image, and a tile's rows in
// top-down order.
//
// The tile grid covers the image from its top-left corner; tiles of the
// last column and row may reach beyond the image (the padding), and that
// part is no picture. A decoded tile holds its rows bottom row first, as a
// bitmap does; pictures run top row first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/tilechart_host.h"

namespace tilechart::host {

// The one rule for tile sizes, for charts read and charts made: why tiles
// of tileWidth x tileHeight pixels cannot be decoded (empty, or more pixels
// than a decoded tile has room for), as one sentence naming the size; empty
// when they can.
std::string TileSizeProblem(uint64_t tileWidth, uint64_t tileHeight);

// Tiles under this many pixels are refused for a new chart: each tile costs
// at least kTileFixedBytes besides its pixels (an index entry, a checksum
// and the shortest stream), and a decode of its own; below this the fixed
// cost alone passes the picture's raw size, and views of the chart spend
// their time on tile calls (1 x 1 tiles made a chart 21 times its pixels).
inline constexpr uint64_t kTileFixedBytes = 8 + 4 + 11;
inline constexpr uint64_t kSmallestTilePixels = kTileFixedBytes;

// Why an image of imageWidth x imageHeight cannot be made into a chart of
// `version` with tiles of tileWidth x tileHeight, as one sentence naming
// the numbers; empty when it can: TileSizeProblem, tiles under
// kSmallestTilePixels, a grid with more tiles than a chart can index, or a
// chart that even at the smallest tiles would pass 32-bit file offsets.
std::string NewChartTileProblem(uint64_t imageWidth, uint64_t imageHeight, uint64_t tileWidth,
                                uint64_t tileHeight, uint32_t version);

// Why a chart the module opened still cannot be drawn, as one sentence;
// empty when it can. Refused: an empty image or empty tiles, an image of
// more than 2^31 - 1 pixels across or down, tiles larger than a decoded
// tile can hold, a grid of more than 2^31 - 1 tiles across or down, and a
// grid that does not cover the image.
std::string GeometryProblem(const ChartInfo &info);

// The part of the tile at (column, row) that lies inside the image: its
// width and height in pixels from the tile's top-left (0 x 0 for a tile
// wholly in the padding or outside the grid). For a chart GeometryProblem
// accepts.
struct TileExtent {
  uint32_t width = 0;
  uint32_t height = 0;
};
TileExtent TileInsideImage(const ChartInfo &info, int32_t column, int32_t row);

// Row y (from the top) of a decoded tile of tileWidth x tileHeight pixels:
// tileWidth bytes. y must lie inside the tile and the tile hold its pixels.
inline const uint8_t *TileRowTopDown(const Tile &tile, uint32_t tileWidth, uint32_t tileHeight,
                                     uint32_t y) {
  return tile.pixels.data() + size_t{tileHeight - 1 - y} * tileWidth;
}

// Pixel (x, y from the top-left) of a decoded tile of tileWidth x
// tileHeight pixels. x and y must lie inside the tile.
inline uint8_t TilePixel(const Tile &tile, uint32_t tileWidth, uint32_t tileHeight, uint32_t x,
                         uint32_t y) {
  return tile.pixels[size_t{tileHeight - 1 - y} * tileWidth + x];
}

// Copies a decoded tile's rows into `out` top row first, tileWidth bytes a
// row, rows `stride` bytes apart (at least tileWidth). `out` holds
// tileHeight rows. False, with nothing copied, when the tile holds fewer
// than tileWidth x tileHeight pixels.
bool CopyTileTopDown(const Tile &tile, uint32_t tileWidth, uint32_t tileHeight, uint8_t *out,
                     size_t stride);

}  // namespace tilechart::host
