#include "server/view_tiles.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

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
    // Straight from the module's bitmap block into the kept pixels.
    made->pixels.resize(std::size_t{chart.info.tileWidth} * chart.info.tileHeight);
    const host::TileOutcome outcome =
        chart.chart->CheckTileTopDown(column, row, made->pixels.data(), chart.info.tileWidth);
    made->number = outcome.number;
    made->sound = outcome.ok();
    if (!made->sound) {
      made->pixels = {};
      DamagedTile damage;
      damage.number = outcome.number;
      damage.column = column;
      damage.row = row;
      damage.step = host::TileStepName(outcome.failedStep);
      damage.message = outcome.Describe();
      chart.RecordDamage(damage);
    }
    return made;
  });
  return std::static_pointer_cast<const ChartTile>(item);
}

std::shared_ptr<const ViewPixels> ViewTiles::MakeFullScale(const CatalogueChart &chart,
                                                           host::PaletteChoice palette, uint32_t x,
                                                           uint32_t y) {
  auto out = std::make_shared<ViewPixels>();
  FillFullScale(chart, palette, x, y, *out);
  return out;
}

void ViewTiles::FillFullScale(const CatalogueChart &chart, host::PaletteChoice palette, uint32_t x,
                              uint32_t y, ViewPixels &out) {
  const ChartInfo &info = chart.info;
  const host::ColourTable &colours = chart.palettes[static_cast<std::size_t>(palette)];
  // Each colour as the four bytes of an opaque pixel, copied whole.
  std::array<std::array<uint8_t, 4>, 256> opaque{};
  for (std::size_t i = 0; i < opaque.size() && i < colours.size(); ++i) {
    opaque[i] = {colours[i].red, colours[i].green, colours[i].blue, 255};
  }
  std::fill(out.rgba.begin(), out.rgba.end(), uint8_t{0});
  out.damaged.clear();
  out.moreDamaged = false;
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
      if (!tile->sound) out.damaged.push_back(tile->number);
      const uint64_t x0 = std::max(left, column * tw);
      const uint64_t x1 = std::min(right, column * tw + tw);
      const uint64_t y0 = std::max(top, row * th);
      const uint64_t y1 = std::min(bottom, row * th + th);
      for (uint64_t cy = y0; cy < y1; ++cy) {
        uint8_t *o = out.rgba.data() + ((cy - top) * kViewTileSize + (x0 - left)) * 4;
        const uint64_t inTileY = cy - row * th;
        const uint8_t *source =
            tile->sound ? tile->pixels.data() + inTileY * tw + (x0 - column * tw) : nullptr;
        if (source != nullptr) {
          for (uint64_t i = 0; i < x1 - x0; ++i) std::memcpy(o + i * 4, &opaque[source[i]], 4);
          continue;
        }
        for (uint64_t cx = x0; cx < x1; ++cx, o += 4) {
          const host::Colour c = DamageColour(cx, cy);
          o[0] = c.red;
          o[1] = c.green;
          o[2] = c.blue;
          o[3] = 255;
        }
      }
    }
  }
  FinishDamagedList(out);
}

namespace {

// The cache's key of a view tile's PNG.
CacheKey PngKey(const CatalogueChart &chart, host::PaletteChoice palette, int zoom, uint32_t x,
                uint32_t y) {
  return CacheKey{chart.index,
                  ItemKind::kViewPng,
                  static_cast<uint8_t>(palette),
                  static_cast<uint8_t>(zoom),
                  x,
                  y};
}

// A reduced tile that covers this many levels of tiles above it or more
// (16 full-scale tiles and up) is made from its descendants some levels up,
// made side by side on the calling thread and one helper thread per build
// the cache can start at once (at most one per other instance of the module
// pool): on an idle server a zoom-0 view of a large chart decodes on every
// core. The level is the first with kItemsPerThread descendants for each
// thread (so threads finishing early find more to do), unless holding them
// would take more than this fan-out's part of a kHeldShare of the budget
// (its part of all the builds). Inside that work nothing fans out again.
constexpr int kFanOutFrom = 2;
constexpr std::size_t kItemsPerThread = 4;
constexpr std::size_t kHeldShare = 8;
thread_local bool tFannedOut = false;
// In that work, the level its items are at: the levels above it are made
// for those items only and not kept in the cache, where they would push
// out the chart tiles that neighbouring items still need.
thread_local int tItemLevel = 0;

// Full-scale pixels halved into a reduced tile are made into one buffer of
// the thread's, made again for each, while this thread reduces tiles: it
// goes when the outermost reduction ends, so only a build holds one.
thread_local std::unique_ptr<ViewPixels> tFullScale;
thread_local int tReducing = 0;
struct Reducing {
  Reducing() { ++tReducing; }
  ~Reducing() {
    if (--tReducing == 0) tFullScale.reset();
  }
  Reducing(const Reducing &) = delete;
  Reducing &operator=(const Reducing &) = delete;
};

// Levels reduced this far below the full scale are kept in the cache: they
// are costly to make (all the chart beneath) and small.
constexpr int kKeptBelow = 3;

}  // namespace

std::vector<std::shared_ptr<const ViewPixels>> ViewTiles::MakeDescendants(
    const CatalogueChart &chart, host::PaletteChoice palette, int zoom, uint32_t x, uint32_t y) {
  const std::size_t instances = chart.chart->pool().size();
  if (instances < 2) return {};
  const auto descendants = [&](int level) -> uint64_t {
    const uint64_t side = uint64_t{1} << (level - zoom);
    const uint64_t across = std::min(side, chart.zoom.TilesAcross(level) - x * side);
    const uint64_t down = std::min(side, chart.zoom.TilesDown(level) - y * side);
    return across * down;
  };
  // Helpers, each with a build of its own from the cache, counted against
  // the budget: a busy server has none to spare, and the tile is then made
  // the plain way, a tile of each level at a time.
  std::vector<TileCache::Build> helpers;
  for (std::size_t i = 1; i < instances; ++i) {
    TileCache::Build build = cache_.TryStartHelperBuild();
    if (!build) break;
    helpers.push_back(std::move(build));
  }
  if (helpers.empty()) return {};
  const std::size_t workers = helpers.size() + 1;
  // The descendants held take at most a kHeldShare of the budget over all
  // the fan-outs at once: each its part by the builds it has.
  const CacheStatistics cache = cache_.Statistics();
  const uint64_t mostHeld = cache.capacityBytes / kHeldShare / ViewPixels::kBytes * workers /
                            std::max<std::size_t>(cache.mostBuilds, workers);
  int level = zoom + 1;
  while (level + 1 < chart.zoom.maxZoom() && descendants(level) < kItemsPerThread * workers &&
         descendants(level + 1) <= mostHeld) {
    ++level;
  }
  const uint32_t side = 1u << (level - zoom);
  std::vector<std::pair<uint32_t, uint32_t>> wanted;
  for (uint32_t dy = 0; dy < side; ++dy) {
    for (uint32_t dx = 0; dx < side; ++dx) {
      const uint64_t cx = uint64_t{x} * side + dx;
      const uint64_t cy = uint64_t{y} * side + dy;
      if (chart.zoom.Contains(level, static_cast<int64_t>(cx), static_cast<int64_t>(cy))) {
        wanted.emplace_back(static_cast<uint32_t>(cx), static_cast<uint32_t>(cy));
      }
    }
  }
  if (wanted.size() < 2) return {};
  std::atomic<std::size_t> next{0};
  std::mutex failureMutex;
  std::exception_ptr failure;
  std::vector<std::shared_ptr<const ViewPixels>> made(wanted.size());
  auto work = [&] {
    const Reducing reducing;
    const bool wasFannedOut = tFannedOut;
    const int wasLevel = tItemLevel;
    tFannedOut = true;
    tItemLevel = level;
    for (std::size_t i = next++; i < wanted.size(); i = next++) {
      try {
        made[i] = Pixels(chart, palette, level, wanted[i].first, wanted[i].second);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure) failure = std::current_exception();
        next = wanted.size();
      }
    }
    tFannedOut = wasFannedOut;
    tItemLevel = wasLevel;
  };
  // The calling thread is one of the workers.
  std::vector<std::thread> threads;
  threads.reserve(std::min(helpers.size(), wanted.size() - 1));
  for (std::size_t i = 0; i < helpers.size() && i + 1 < wanted.size(); ++i) {
    threads.emplace_back([&work, build = std::move(helpers[i])] { work(); });
  }
  helpers.clear();  // the builds of helpers not started
  work();
  for (std::thread &thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
  return made;
}

std::shared_ptr<const ViewPixels> ViewTiles::MakeReduced(const CatalogueChart &chart,
                                                         host::PaletteChoice palette, int zoom,
                                                         uint32_t x, uint32_t y) {
  const Reducing reducing;
  // Held while the levels between are halved from them.
  std::vector<std::shared_ptr<const ViewPixels>> descendants;
  if (!tFannedOut && chart.zoom.maxZoom() - zoom >= kFanOutFrom) {
    descendants = MakeDescendants(chart, palette, zoom, x, y);
  }
  // The four tiles above one at a time, each let go once halved: a reduced
  // tile holds one tile of each level above it while it is made.
  auto out = std::make_shared<ViewPixels>();
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    const uint64_t cx = uint64_t{x} * 2 + static_cast<uint64_t>(quadrant % 2);
    const uint64_t cy = uint64_t{y} * 2 + static_cast<uint64_t>(quadrant / 2);
    if (!chart.zoom.Contains(zoom + 1, static_cast<int64_t>(cx), static_cast<int64_t>(cy))) {
      continue;
    }
    if (zoom + 1 == chart.zoom.maxZoom()) {
      if (!tFullScale) tFullScale = std::make_unique<ViewPixels>();
      FillFullScale(chart, palette, static_cast<uint32_t>(cx), static_cast<uint32_t>(cy),
                    *tFullScale);
      HalveInto(*tFullScale, quadrant, *out);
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
  // Full-scale pixels are made again when wanted, never kept: they are the
  // largest items and cheap to make from the chart tiles, which are kept.
  if (zoom == chart.zoom.maxZoom()) return MakeFullScale(chart, palette, x, y);
  if (tFannedOut && zoom > tItemLevel) return MakeReduced(chart, palette, zoom, x, y);
  const CacheKey key{chart.index,
                     ItemKind::kViewPixels,
                     static_cast<uint8_t>(palette),
                     static_cast<uint8_t>(zoom),
                     x,
                     y};
  TileCache::Item item = cache_.GetOrMake(
      key, [&]() -> TileCache::Item { return MakeReduced(chart, palette, zoom, x, y); },
      zoom <= chart.zoom.maxZoom() - kKeptBelow);
  return std::static_pointer_cast<const ViewPixels>(item);
}

std::shared_ptr<const ViewPng> ViewTiles::IndexedPng(const CatalogueChart &chart,
                                                     host::PaletteChoice palette, uint32_t x,
                                                     uint32_t y) {
  const ChartInfo &info = chart.info;
  const uint64_t left = uint64_t{x} * kViewTileSize;
  const uint64_t top = uint64_t{y} * kViewTileSize;
  if (left + kViewTileSize > info.imageWidth || top + kViewTileSize > info.imageHeight) {
    return nullptr;  // at the image's edge: partly transparent
  }
  const uint64_t tw = info.tileWidth;
  const uint64_t th = info.tileHeight;
  std::vector<uint8_t> indices(std::size_t{kViewTileSize} * kViewTileSize);
  for (uint64_t row = top / th; row * th < top + kViewTileSize; ++row) {
    for (uint64_t column = left / tw; column * tw < left + kViewTileSize; ++column) {
      const std::shared_ptr<const ChartTile> tile =
          GetChartTile(chart, static_cast<int32_t>(column), static_cast<int32_t>(row));
      if (!tile->sound) return nullptr;  // drawn as damage, in colour
      const uint64_t x0 = std::max(left, column * tw);
      const uint64_t x1 = std::min(left + kViewTileSize, column * tw + tw);
      const uint64_t y0 = std::max(top, row * th);
      const uint64_t y1 = std::min(top + kViewTileSize, row * th + th);
      for (uint64_t cy = y0; cy < y1; ++cy) {
        std::memcpy(indices.data() + (cy - top) * kViewTileSize + (x0 - left),
                    tile->pixels.data() + (cy - row * th) * tw + (x0 - column * tw), x1 - x0);
      }
    }
  }
  auto out = std::make_shared<ViewPng>();
  out->png = EncodeIndexedPng(indices.data(), chart.palettes[static_cast<std::size_t>(palette)]);
  return out;
}

std::shared_ptr<const ViewPng> ViewTiles::MadePng(const CatalogueChart &chart,
                                                  host::PaletteChoice palette, int zoom, uint32_t x,
                                                  uint32_t y) {
  const CacheKey key = PngKey(chart, palette, zoom, x, y);
  return std::static_pointer_cast<const ViewPng>(cache_.Find(key));
}

std::shared_ptr<const ViewPng> ViewTiles::Png(const CatalogueChart &chart,
                                              host::PaletteChoice palette, int zoom, uint32_t x,
                                              uint32_t y) {
  const CacheKey key = PngKey(chart, palette, zoom, x, y);
  TileCache::Item item = cache_.GetOrMake(
      key,
      [&]() -> TileCache::Item {
        if (zoom == chart.zoom.maxZoom()) {
          if (auto made = IndexedPng(chart, palette, x, y)) return made;
        }
        const std::shared_ptr<const ViewPixels> pixels = Pixels(chart, palette, zoom, x, y);
        auto out = std::make_shared<ViewPng>();
        out->png = EncodePng(*pixels);
        out->damaged = pixels->damaged;
        out->moreDamaged = pixels->moreDamaged;
        return out;
      },
      zoom <= chart.zoom.maxZoom() - kKeptBelow);
  return std::static_pointer_cast<const ViewPng>(item);
}

}  // namespace tilechart::server
