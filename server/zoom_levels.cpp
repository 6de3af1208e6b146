/*
 * Turns an image's size into tile counts per zoom: the constructor finds the top zoom, TileSpan
 * halves with each step up, and counts round up to cover partial tiles.
 */
#include "server/zoom_levels.h"

#include <algorithm>

namespace tilechart::server {

ZoomLevels::ZoomLevels(uint32_t imageWidth, uint32_t imageHeight)
    : width_(imageWidth), height_(imageHeight) {
  // For 1000 x 800, 256 doubles twice to 1024, so maxZoom_ is 2.
  const uint64_t longest = std::max(imageWidth, imageHeight);
  while ((uint64_t{kViewTileSize} << maxZoom_) < longest) ++maxZoom_;
}

uint64_t ZoomLevels::TileSpan(int zoom) const noexcept {
  return uint64_t{kViewTileSize} << (maxZoom_ - zoom);
}

uint64_t ZoomLevels::TilesAcross(int zoom) const noexcept {
  const uint64_t span = TileSpan(zoom);
  return (width_ + span - 1) / span;
}

uint64_t ZoomLevels::TilesDown(int zoom) const noexcept {
  const uint64_t span = TileSpan(zoom);
  return (height_ + span - 1) / span;
}

bool ZoomLevels::Contains(int64_t zoom, int64_t x, int64_t y) const noexcept {
  // Zoom is checked first because TileSpan's shift needs 0 to maxZoom_.
  if (zoom < 0 || zoom > maxZoom_ || x < 0 || y < 0) return false;
  const int z = static_cast<int>(zoom);
  return static_cast<uint64_t>(x) < TilesAcross(z) && static_cast<uint64_t>(y) < TilesDown(z);
}

}  // namespace tilechart::server
