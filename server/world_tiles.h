// Web Mercator tiles of the charts: one chart alone, and the world map, a
// quilt of every chart over the base map.
//
// Each tile pixel's centre is taken to its latitude and longitude, into each
// chart's pixels through the chart's georeference, and kept only inside the
// neatline (the collar stays out). It is sampled, bilinearly, from the
// chart's reduced level nearest the tile's scale without being coarser (the
// view's levels, the mean of each 2 x 2 pixels of the level above), so a
// zoomed-out world map shows charts as smoothly as the chart page does.
// Where charts overlap, the one with the smallest ground size of a pixel is
// drawn last, on top, as chart viewers quilt.
//
// Everything made is kept in the tile cache. Runs on pool threads; the
// charts' pixels come from ViewTiles, decoded on the module pool.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "server/base_map.h"
#include "server/catalogue.h"
#include "server/tile_cache.h"
#include "server/view_tiles.h"

namespace tilechart::server {

class WorldTiles {
 public:
  WorldTiles(ViewTiles &views, TileCache &cache, const BaseMap &base)
      : views_(views), cache_(cache), base_(base) {}

  // The world map's tile over the base map. `charts` are the charts on the
  // map (those without a placement are passed over); `generation` names
  // that set in the cache (a hash of its version) and must change whenever
  // the set or a chart in it does. zoom, x, y must satisfy MercatorTileExists.
  std::shared_ptr<const ViewPng> World(const std::vector<const CatalogueChart *> &charts,
                                       uint32_t generation, int zoom, uint32_t x, uint32_t y);
  std::shared_ptr<const ViewPixels> WorldPixels(const std::vector<const CatalogueChart *> &charts,
                                                int zoom, uint32_t x, uint32_t y);

  // One chart alone: transparent outside its neatline.
  std::shared_ptr<const ViewPng> Chart(const CatalogueChart &chart, host::PaletteChoice palette,
                                       int zoom, uint32_t x, uint32_t y);

  // The tile of World or Chart when it is made already, without waiting for
  // one being made; nullptr otherwise.
  std::shared_ptr<const ViewPng> MadeWorld(uint32_t generation, int zoom, uint32_t x, uint32_t y);
  std::shared_ptr<const ViewPng> MadeChart(const CatalogueChart &chart, host::PaletteChoice palette,
                                           int zoom, uint32_t x, uint32_t y);

  // Draws `chart` over `out`, the tile's pixels so far (alpha-blended).
  void Draw(const CatalogueChart &chart, host::PaletteChoice palette, int zoom, uint32_t x,
            uint32_t y, ViewPixels &out);

  // The charts in drawing order: coarsest first, the finest last (on top);
  // equal ones in catalogue order.
  static std::vector<const CatalogueChart *> QuiltOrder(std::vector<const CatalogueChart *> charts);

 private:
  std::shared_ptr<const ViewPixels> Base(int zoom, uint32_t x, uint32_t y);

  ViewTiles &views_;
  TileCache &cache_;
  const BaseMap &base_;
};

}  // namespace tilechart::server
