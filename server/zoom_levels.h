// The view's zoom levels over one chart image. The view is cut into square
// tiles of kViewTileSize pixels. At the highest zoom, maxZoom, one view
// pixel is one chart pixel; each level below halves the scale, down to zoom
// 0, where the whole chart fits in one view tile.
#pragma once

#include <cstdint>

namespace tilechart::server {

inline constexpr uint32_t kViewTileSize = 256;

class ZoomLevels {
 public:
  ZoomLevels() = default;
  ZoomLevels(uint32_t imageWidth, uint32_t imageHeight);

  int maxZoom() const noexcept { return maxZoom_; }
  // Chart pixels along one side of a view tile at `zoom`.
  uint64_t TileSpan(int zoom) const noexcept;
  uint64_t TilesAcross(int zoom) const noexcept;
  uint64_t TilesDown(int zoom) const noexcept;
  // Whether the view tile exists: zoom within the levels, x and y within the
  // tiles covering the image at that zoom.
  bool Contains(int64_t zoom, int64_t x, int64_t y) const noexcept;

 private:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  int maxZoom_ = 0;
};

}  // namespace tilechart::server
