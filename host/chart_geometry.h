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
