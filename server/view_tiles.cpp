#include "server/view_tiles.h"

#include <algorithm>

#include "host/chart_geometry.h"
#include "server/png_encode.h"

namespace tilechart::server {

// One decoded chart tile, or the note that it could not be decoded.
struct ViewTiles::ChartTile : CachedItem {
  int32_t number = -1;
  bool sound = false;
  std::vector<uint8_t> pixels;  // top row first
  std::size_t bytes() const noexcept override { return sizeof(*this) + pixels.capacity(); }
};

std::shared_ptr<const ViewTiles::ChartTile> ViewTiles::GetChartTile(const CatalogueChart &chart,
                                                                    int32_t column, int32_t row) {
  const CacheKey key{chart.index, ItemKind::kChartTile,          0,
                     0,           static_cast<uint32_t>(column), static_cast<uint32_t>(row)};
  TileCache::Item item = cache_.GetOrMake(key, [&]() -> TileCache::Item {
    auto made = std::make_shared<ChartTile>();
    host::Tile tile;
    const host::TileOutcome outcome = chart.chart->CheckTile(column, row, &tile);
    const std::size_t size = std::size_t{chart.info.tileWidth} * chart.info.tileHeight;
    made->number = outcome.number;
    if (outcome.ok()) {
      made->pixels.resize(size);
      made->sound = host::CopyTileTopDown(tile, chart.info.tileWidth, chart.info.tileHeight,
                                          made->pixels.data(), chart.info.tileWidth);
      if (!made->sound) made->pixels = {};
    }
    if (!made->sound) {
      DamagedTile damage;
      damage.number = outcome.number;
      damage.column = column;
      damage.row = row;
      damage.step = outcome.ok() ? "size" : host::TileStepName(outcome.failedStep);
      damage.message = outcome.ok() ? outcome.Describe() + ", but its bitmap has the wrong size"
                                    : outcome.Describe();
      chart.RecordDamage(damage);
    }
    return made;
  });
  return std::static_pointer_cast<const ChartTile>(item);
}

std::shared_ptr<const ViewPixels> ViewTiles::MakeFullScale(const CatalogueChart &chart,
                                                           host::PaletteChoice palette, uint32_t x,
                                                           uint32_t y) {
  const ChartInfo &info = chart.info;
  const host::ColourTable &colours = chart.palettes[static_cast<std::size_t>(palette)];
  auto out = std::make_shared<ViewPixels>();
  const uint64_t left = uint64_t{x} * kViewTileSize;
  const uint64_t top = uint64_t{y} * kViewTileSize;
  const uint64_t right = std::min<uint64_t>(left + kViewTileSize, info.imageWidth);
  const uint64_t bottom = std::min<uint64_t>(top + kViewTileSize, info.imageHeight);
  const uint64_t tw = info.tileWidth;
  const uint64_t th = info.tileHeight;
  for (uint64_t row = top / th; row * th < bottom; ++row) {
    for (uint64_t column = left / tw; column * tw < right; ++column) {
      const std::shared_ptr<const ChartTile> tile =
          GetChartTile(chart, static_cast<int32_t>(column), static_cast<int32_t>(row));
      if (!tile->sound) out->damaged.push_back(tile->number);
      const uint64_t x0 = std::max(left, column * tw);
      const uint64_t x1 = std::min(right, column * tw + tw);
      const uint64_t y0 = std::max(top, row * th);
      const uint64_t y1 = std::min(bottom, row * th + th);
      for (uint64_t cy = y0; cy < y1; ++cy) {
        uint8_t *o = out->rgba.data() + ((cy - top) * kViewTileSize + (x0 - left)) * 4;
        const uint64_t inTileY = cy - row * th;
        const uint8_t *source =
            tile->sound ? tile->pixels.data() + inTileY * tw + (x0 - column * tw) : nullptr;
        for (uint64_t cx = x0; cx < x1; ++cx, o += 4) {
          const host::Colour c =
              source != nullptr ? colours[source[cx - x0]] : DamageColour(cx, cy);
          o[0] = c.red;
          o[1] = c.green;
          o[2] = c.blue;
          o[3] = 255;
        }
      }
    }
  }
  FinishDamagedList(*out);
  return out;
}

std::shared_ptr<const ViewPixels> ViewTiles::MakeReduced(const CatalogueChart &chart,
                                                         host::PaletteChoice palette, int zoom,
                                                         uint32_t x, uint32_t y) {
  // The four tiles above one at a time, each let go once halved: a reduced
  // tile holds one tile of each level above it while it is made.
  auto out = std::make_shared<ViewPixels>();
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    const uint64_t cx = uint64_t{x} * 2 + static_cast<uint64_t>(quadrant % 2);
    const uint64_t cy = uint64_t{y} * 2 + static_cast<uint64_t>(quadrant / 2);
    if (!chart.zoom.Contains(zoom + 1, static_cast<int64_t>(cx), static_cast<int64_t>(cy))) {
      continue;
    }
    HalveInto(
        *Pixels(chart, palette, zoom + 1, static_cast<uint32_t>(cx), static_cast<uint32_t>(cy)),
        quadrant, *out);
  }
  FinishDamagedList(*out);
  return out;
}

std::shared_ptr<const ViewPixels> ViewTiles::Pixels(const CatalogueChart &chart,
                                                    host::PaletteChoice palette, int zoom,
                                                    uint32_t x, uint32_t y) {
  const CacheKey key{chart.index,
                     ItemKind::kViewPixels,
                     static_cast<uint8_t>(palette),
                     static_cast<uint8_t>(zoom),
                     x,
                     y};
  TileCache::Item item = cache_.GetOrMake(key, [&]() -> TileCache::Item {
    if (zoom == chart.zoom.maxZoom()) return MakeFullScale(chart, palette, x, y);
    return MakeReduced(chart, palette, zoom, x, y);
  });
  return std::static_pointer_cast<const ViewPixels>(item);
}

std::shared_ptr<const ViewPng> ViewTiles::MadePng(const CatalogueChart &chart,
                                                  host::PaletteChoice palette, int zoom, uint32_t x,
                                                  uint32_t y) {
  const CacheKey key{chart.index,
                     ItemKind::kViewPng,
                     static_cast<uint8_t>(palette),
                     static_cast<uint8_t>(zoom),
                     x,
                     y};
  return std::static_pointer_cast<const ViewPng>(cache_.Find(key));
}

std::shared_ptr<const ViewPng> ViewTiles::Png(const CatalogueChart &chart,
                                              host::PaletteChoice palette, int zoom, uint32_t x,
                                              uint32_t y) {
  const CacheKey key{chart.index,
                     ItemKind::kViewPng,
                     static_cast<uint8_t>(palette),
                     static_cast<uint8_t>(zoom),
                     x,
                     y};
  TileCache::Item item = cache_.GetOrMake(key, [&]() -> TileCache::Item {
    const std::shared_ptr<const ViewPixels> pixels = Pixels(chart, palette, zoom, x, y);
    auto out = std::make_shared<ViewPng>();
    out->png = EncodePng(*pixels);
    out->damaged = pixels->damaged;
    out->moreDamaged = pixels->moreDamaged;
    return out;
  });
  return std::static_pointer_cast<const ViewPng>(item);
}

}  // namespace tilechart::server
