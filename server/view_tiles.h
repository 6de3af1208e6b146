// Makes the view's tiles: at the highest zoom from the chart's decoded
// tiles, below it from four tiles of the level above, each halved (the
// mean of every 2 x 2 pixels). Everything made is kept in the tile cache, so
// each view tile of a level is made once while it stays there, and a whole
// zoom-0 tile costs one decode of each chart tile.
// Why the mean: see host/chart_drawing.h, whose rule `render --reduce`
// follows too.
//
// Everything runs on the calling thread (a pool thread), decoding on an
// instance of the module pool borrowed for each chart tile, except that a
// tile reduced far from the full scale is made from its descendants a few
// levels up, made side by side on one thread per instance while the
// cache's budget has builds to spare. Levels reduced eight times or more
// are kept in the cache, never dropped for newer tiles.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "server/catalogue.h"
#include "server/tile_cache.h"
#include "server/view_pixels.h"

namespace tilechart::server {

struct ViewPng : CachedItem {
  std::vector<uint8_t> png;
  std::vector<int32_t> damaged;
  bool moreDamaged = false;
  std::size_t bytes() const noexcept override {
    return sizeof(*this) + png.capacity() + damaged.capacity() * sizeof(int32_t);
  }
};

class ViewTiles {
 public:
  explicit ViewTiles(TileCache &cache) : cache_(cache) {}

  // A view tile of `chart`; zoom, x and y must satisfy chart.zoom.Contains.
  std::shared_ptr<const ViewPixels> Pixels(const CatalogueChart &chart, host::PaletteChoice palette,
                                           int zoom, uint32_t x, uint32_t y);
  std::shared_ptr<const ViewPng> Png(const CatalogueChart &chart, host::PaletteChoice palette,
                                     int zoom, uint32_t x, uint32_t y);
  // The PNG when it is made already, without waiting; nullptr otherwise.
  std::shared_ptr<const ViewPng> MadePng(const CatalogueChart &chart, host::PaletteChoice palette,
                                         int zoom, uint32_t x, uint32_t y);

 private:
  struct ChartTile;
  std::shared_ptr<const ChartTile> GetChartTile(const CatalogueChart &chart, int32_t column,
                                                int32_t row);
  // A full-scale tile wholly inside the image and undamaged, encoded from
  // the chart's indices and palette without colouring it first; nullptr
  // for any other.
  std::shared_ptr<const ViewPng> IndexedPng(const CatalogueChart &chart,
                                            host::PaletteChoice palette, uint32_t x, uint32_t y);
  // Fills `out` (any tile's pixels: it is cleared first).
  void FillFullScale(const CatalogueChart &chart, host::PaletteChoice palette, uint32_t x,
                     uint32_t y, ViewPixels &out);
  std::shared_ptr<const ViewPixels> MakeFullScale(const CatalogueChart &chart,
                                                  host::PaletteChoice palette, uint32_t x,
                                                  uint32_t y);
  // Descendants some levels above a reduced tile, made side by side.
  std::vector<std::shared_ptr<const ViewPixels>> MakeDescendants(const CatalogueChart &chart,
                                                                 host::PaletteChoice palette,
                                                                 int zoom, uint32_t x, uint32_t y);
  std::shared_ptr<const ViewPixels> MakeReduced(const CatalogueChart &chart,
                                                host::PaletteChoice palette, int zoom, uint32_t x,
                                                uint32_t y);

  TileCache &cache_;
};

}  // namespace tilechart::server
