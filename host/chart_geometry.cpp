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

}  // namespace

std::string GeometryProblem(const ChartInfo &info) {
  if (info.imageWidth == 0 || info.imageHeight == 0) {
    return "the image is empty (" + Size(info.imageWidth, info.imageHeight) + " pixels)";
  }
  if (info.imageWidth > kMaxSide || info.imageHeight > kMaxSide) {
    return "the image of " + Size(info.imageWidth, info.imageHeight) +
           " pixels is too large (at most " + std::to_string(kMaxSide) + " pixels a side)";
  }
  if (info.tileWidth == 0 || info.tileHeight == 0) {
    return "the tiles are empty (" + Size(info.tileWidth, info.tileHeight) + " pixels)";
  }
  if (uint64_t{info.tileWidth} * info.tileHeight > SDK_PIXEL_ROOM) {
    return "tiles of " + Size(info.tileWidth, info.tileHeight) +
           " pixels cannot be decoded (at most " + std::to_string(SDK_PIXEL_ROOM) +
           " pixels a tile)";
  }
  if (info.tilesAcross > kMaxSide || info.tilesDown > kMaxSide) {
    return "the grid of " + Size(info.tilesAcross, info.tilesDown) + " tiles is too large";
  }
  if (uint64_t{info.tilesAcross} * info.tileWidth < info.imageWidth ||
      uint64_t{info.tilesDown} * info.tileHeight < info.imageHeight) {
    return "the grid of " + Size(info.tilesAcross, info.tilesDown) + " tiles of " +
           Size(info.tileWidth, info.tileHeight) + " pixels does not cover the image of " +
           Size(info.imageWidth, info.imageHeight) + " pixels";
  }
  return {};
}

TileExtent TileInsideImage(const ChartInfo &info, int32_t column, int32_t row) {
  if (column < 0 || row < 0 || static_cast<uint32_t>(column) >= info.tilesAcross ||
      static_cast<uint32_t>(row) >= info.tilesDown) {
    return {};
  }
  const uint64_t left = uint64_t{info.tileWidth} * static_cast<uint32_t>(column);
  const uint64_t top = uint64_t{info.tileHeight} * static_cast<uint32_t>(row);
  TileExtent extent;
  if (left < info.imageWidth) {
    extent.width =
        static_cast<uint32_t>(std::min<uint64_t>(info.tileWidth, info.imageWidth - left));
  }
  if (top < info.imageHeight) {
    extent.height =
        static_cast<uint32_t>(std::min<uint64_t>(info.tileHeight, info.imageHeight - top));
  }
  if (extent.width == 0 || extent.height == 0) return {};
  return extent;
}

bool CopyTileTopDown(const Tile &tile, uint32_t tileWidth, uint32_t tileHeight, uint8_t *out,
                     size_t stride) {
  if (tile.pixels.size() < size_t{tileWidth} * tileHeight) return false;
  for (uint32_t y = 0; y < tileHeight; ++y) {
    std::memcpy(out + size_t{y} * stride,
                tile.pixels.data() + size_t{tileHeight - 1 - y} * tileWidth, tileWidth);
  }
  return true;
}

}  // namespace tilechart::host
