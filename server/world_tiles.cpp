#include "server/world_tiles.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "server/png_encode.h"
#include "server/web_mercator.h"

namespace tilechart::server {

namespace {

// The view tiles of one reduced level of a chart, fetched as the samples
// reach them and held for one tile's drawing.
class LevelSampler {
 public:
  LevelSampler(ViewTiles &views, const CatalogueChart &chart, host::PaletteChoice palette,
               int level)
      : views_(views), chart_(chart), palette_(palette), level_(level) {}

  // Pixel (x, y) of the level, or transparent beyond it.
  const uint8_t *At(int64_t x, int64_t y) {
    static const uint8_t kClear[4] = {0, 0, 0, 0};
    if (x < 0 || y < 0) return kClear;
    const int64_t tx = x / kViewTileSize;
    const int64_t ty = y / kViewTileSize;
    const ViewPixels *tile = Tile(tx, ty);
    if (tile == nullptr) return kClear;
    return tile->rgba.data() +
           ((y - ty * kViewTileSize) * kViewTileSize + (x - tx * kViewTileSize)) * 4;
  }

  // The premultiplied bilinear sample at continuous position (x, y) of the
  // level (pixel centres at + 0.5): red, green, blue times alpha, alpha, all
  // 0 to 255.
  void Sample(double x, double y, double out[4]) {
    const double fx = x - 0.5;
    const double fy = y - 0.5;
    const double x0 = std::floor(fx);
    const double y0 = std::floor(fy);
    const double ax = fx - x0;
    const double ay = fy - y0;
    const auto ix = static_cast<int64_t>(x0);
    const auto iy = static_cast<int64_t>(y0);
    const uint8_t *p[4] = {At(ix, iy), At(ix + 1, iy), At(ix, iy + 1), At(ix + 1, iy + 1)};
    const double w[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
    out[0] = out[1] = out[2] = out[3] = 0;
    for (int k = 0; k < 4; ++k) {
      const double a = w[k] * p[k][3];
      out[0] += a * p[k][0];
      out[1] += a * p[k][1];
      out[2] += a * p[k][2];
      out[3] += a;
    }
  }

  const std::vector<int32_t> &damaged() const { return damaged_; }
  bool moreDamaged() const { return moreDamaged_; }

 private:
  const ViewPixels *Tile(int64_t tx, int64_t ty) {
    const auto key = std::make_pair(tx, ty);
    auto found = held_.find(key);
    if (found != held_.end()) return found->second.get();
    std::shared_ptr<const ViewPixels> tile;
    if (chart_.zoom.Contains(level_, tx, ty)) {
      tile = views_.Pixels(chart_, palette_, level_, static_cast<uint32_t>(tx),
                           static_cast<uint32_t>(ty));
      damaged_.insert(damaged_.end(), tile->damaged.begin(), tile->damaged.end());
      moreDamaged_ = moreDamaged_ || tile->moreDamaged;
    }
    return held_.emplace(key, std::move(tile)).first->second.get();
  }

  ViewTiles &views_;
  const CatalogueChart &chart_;
  host::PaletteChoice palette_;
  int level_;
  std::map<std::pair<int64_t, int64_t>, std::shared_ptr<const ViewPixels>> held_;
  std::vector<int32_t> damaged_;
  bool moreDamaged_ = false;
};

CacheKey WorldKey(uint32_t generation, int zoom, uint32_t x, uint32_t y) {
  return CacheKey{generation, ItemKind::kWorldPng, 0, static_cast<uint8_t>(zoom), x, y};
}

CacheKey ChartKey(const CatalogueChart &chart, host::PaletteChoice palette, int zoom, uint32_t x,
                  uint32_t y) {
  return CacheKey{chart.index,
                  ItemKind::kMercatorPng,
                  static_cast<uint8_t>(palette),
                  static_cast<uint8_t>(zoom),
                  x,
                  y};
}

std::shared_ptr<const ViewPng> Encode(const ViewPixels &pixels) {
  auto out = std::make_shared<ViewPng>();
  out->png = EncodePng(pixels);
  out->damaged = pixels.damaged;
  out->moreDamaged = pixels.moreDamaged;
  return out;
}

}  // namespace

std::vector<const CatalogueChart *> WorldTiles::QuiltOrder(
    std::vector<const CatalogueChart *> charts) {
  std::erase_if(charts, [](const CatalogueChart *c) { return !c->placement; });
  std::stable_sort(charts.begin(), charts.end(), [](const auto *a, const auto *b) {
    return a->placement->pixelMetres > b->placement->pixelMetres;
  });
  return charts;
}

void WorldTiles::Draw(const CatalogueChart &chart, host::PaletteChoice palette, int zoom,
                      uint32_t x, uint32_t y, ViewPixels &out) {
  if (!chart.placement || !chart.georeference) return;
  const ChartPlacement &place = *chart.placement;
  const double across = static_cast<double>(int64_t{1} << zoom);
  const double left = x / across;
  const double top = y / across;
  if (!place.Meets(left, top, left + 1 / across, top + 1 / across)) return;
  const host::Georeference &georeference = *chart.georeference;

  // The level: each halving doubles a chart pixel; take the most halvings
  // that keep it no larger than a tile pixel at the tile's middle.
  const double middleLatitude = LatitudeOfWorldY(top + 0.5 / across);
  const double ratio = MercatorPixelMetres(zoom, middleLatitude) / place.pixelMetres;
  const int halvings = std::clamp(ratio > 1 ? static_cast<int>(std::floor(std::log2(ratio))) : 0, 0,
                                  chart.zoom.maxZoom());
  const double shrink = std::ldexp(1.0, -halvings);
  LevelSampler sampler(views_, chart, palette, chart.zoom.maxZoom() - halvings);
  // A reduced pixel is the mean of the pixels under it, and the bilinear
  // sample reaches half a pixel round its point: near the neatline either
  // would bring in the collar's colours as a dark seam. Samples are kept
  // to the reduced pixels wholly inside the neatline's box (at full scale
  // this changes nothing: the neatline runs through pixel centres).
  double clampX[2] = {-1e300, 1e300};
  double clampY[2] = {-1e300, 1e300};
  if (const std::optional<host::PixelRing> ring = georeference.NeatlinePixels()) {
    double lo[2] = {1e300, 1e300};
    double hi[2] = {-1e300, -1e300};
    for (const host::PixelPoint &v : *ring) {
      lo[0] = std::min(lo[0], v.x - 0.5);
      hi[0] = std::max(hi[0], v.x + 0.5);
      lo[1] = std::min(lo[1], v.y - 0.5);
      hi[1] = std::max(hi[1], v.y + 0.5);
    }
    double *limits[2] = {clampX, clampY};
    for (int axis = 0; axis < 2; ++axis) {
      const double first = std::ceil(lo[axis] * shrink - 1e-9) + 0.5;
      const double last = std::floor(hi[axis] * shrink + 1e-9) - 0.5;
      if (first <= last) {
        limits[axis][0] = first;
        limits[axis][1] = last;
      }
    }
  }

  // Below the chart's smallest level a tile pixel spans several of its
  // pixels, and one bilinear sample would skip those between and alias
  // fine patterns: there it takes the mean of samples spread over the tile
  // pixel, up to 4 x 4. Between levels (a tile pixel of one to two level
  // pixels) one sample is closer to an area average of the chart's pixels
  // than several are, which blur: measured in docs/benchmarks.md.
  const double levelRatio = ratio * shrink;
  const int samples = levelRatio < 2 ? 1 : std::min(4, static_cast<int>(std::ceil(levelRatio)));

  constexpr uint32_t n = kMercatorTileSize;
  const double step = 1 / (across * n);
  for (uint32_t row = 0; row < n; ++row) {
    const double wy = top + (row + 0.5) * step;
    if (wy < place.top || wy > place.bottom) continue;
    const double latitude = LatitudeOfWorldY(wy);
    uint8_t *o = out.rgba.data() + std::size_t{row} * n * 4;
    for (uint32_t col = 0; col < n; ++col, o += 4) {
      const double wx = left + (col + 0.5) * step;
      bool near = false;
      for (int r = 0; r < place.xRangeCount; ++r) {
        near = near || (wx >= place.xRanges[r][0] && wx <= place.xRanges[r][1]);
      }
      if (!near) continue;
      const std::optional<host::PixelPoint> pixel =
          georeference.ToPixel({latitude, LongitudeOfWorldX(wx)});
      if (!pixel || !georeference.InsideNeatline(*pixel)) continue;
      double s[4] = {0, 0, 0, 0};
      int taken = 0;
      for (int sy = 0; sy < samples; ++sy) {
        const double subLatitude =
            samples == 1 ? latitude : LatitudeOfWorldY(top + (row + (sy + 0.5) / samples) * step);
        for (int sx = 0; sx < samples; ++sx) {
          std::optional<host::PixelPoint> at = pixel;
          if (samples > 1) {
            at = georeference.ToPixel(
                {subLatitude, LongitudeOfWorldX(left + (col + (sx + 0.5) / samples) * step)});
            if (!at) continue;
          }
          double one[4];
          sampler.Sample(std::clamp(at->x * shrink, clampX[0], clampX[1]),
                         std::clamp(at->y * shrink, clampY[0], clampY[1]), one);
          for (int c = 0; c < 4; ++c) s[c] += one[c];
          ++taken;
        }
      }
      if (taken == 0) continue;
      for (double &v : s) v /= taken;
      if (s[3] <= 0) continue;
      const double a = s[3] / 255;
      const double keep = 1 - a;
      const double below = o[3] / 255.0;
      const double alpha = a + below * keep;
      for (int c = 0; c < 3; ++c) {
        const double value = (s[c] / 255 + o[c] * below * keep) / alpha;
        o[c] = static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
      }
      o[3] = static_cast<uint8_t>(std::lround(alpha * 255));
    }
  }
  out.damaged.insert(out.damaged.end(), sampler.damaged().begin(), sampler.damaged().end());
  out.moreDamaged = out.moreDamaged || sampler.moreDamaged();
}

std::shared_ptr<const ViewPixels> WorldTiles::Base(int zoom, uint32_t x, uint32_t y) {
  const CacheKey key{0, ItemKind::kBaseMap, 0, static_cast<uint8_t>(zoom), x, y};
  return std::static_pointer_cast<const ViewPixels>(cache_.GetOrMake(key, [&] {
    auto pixels = std::make_shared<ViewPixels>();
    base_.Render(zoom, x, y, pixels->rgba.data());
    return pixels;
  }));
}

std::shared_ptr<const ViewPixels> WorldTiles::WorldPixels(
    const std::vector<const CatalogueChart *> &charts, int zoom, uint32_t x, uint32_t y) {
  auto out = std::make_shared<ViewPixels>(*Base(zoom, x, y));
  for (const CatalogueChart *chart : QuiltOrder(charts)) {
    Draw(*chart, host::PaletteChoice::kTile, zoom, x, y, *out);
  }
  FinishDamagedList(*out);
  return out;
}

std::shared_ptr<const ViewPng> WorldTiles::World(const std::vector<const CatalogueChart *> &charts,
                                                 uint32_t generation, int zoom, uint32_t x,
                                                 uint32_t y) {
  return std::static_pointer_cast<const ViewPng>(cache_.GetOrMake(
      WorldKey(generation, zoom, x, y), [&] { return Encode(*WorldPixels(charts, zoom, x, y)); }));
}

std::shared_ptr<const ViewPng> WorldTiles::Chart(const CatalogueChart &chart,
                                                 host::PaletteChoice palette, int zoom, uint32_t x,
                                                 uint32_t y) {
  return std::static_pointer_cast<const ViewPng>(
      cache_.GetOrMake(ChartKey(chart, palette, zoom, x, y), [&] {
        ViewPixels pixels;
        Draw(chart, palette, zoom, x, y, pixels);
        FinishDamagedList(pixels);
        return Encode(pixels);
      }));
}

std::shared_ptr<const ViewPng> WorldTiles::MadeWorld(uint32_t generation, int zoom, uint32_t x,
                                                     uint32_t y) {
  return std::static_pointer_cast<const ViewPng>(cache_.Find(WorldKey(generation, zoom, x, y)));
}

std::shared_ptr<const ViewPng> WorldTiles::MadeChart(const CatalogueChart &chart,
                                                     host::PaletteChoice palette, int zoom,
                                                     uint32_t x, uint32_t y) {
  return std::static_pointer_cast<const ViewPng>(cache_.Find(ChartKey(chart, palette, zoom, x, y)));
}

}  // namespace tilechart::server
