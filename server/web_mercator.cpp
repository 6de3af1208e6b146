/*
 * Converts between degrees, world coordinates and projected metres with stateless closed formulas,
 * so the tile at a given zoom and position can be placed on the ground and back.
 */
#include "server/web_mercator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tilechart::server {

namespace {
constexpr double kPi = std::numbers::pi;
constexpr double kRadians = kPi / 180;
}  // namespace

double WorldXOfLongitude(double longitude) {
  double x = (longitude + 180) / 360;
  // Floor, unlike truncation, also wraps negatives: -190 gives -0.028, then 0.972.
  x -= std::floor(x);
  return x;
}

double WorldYOfLatitude(double latitude) {
  // Clamped first because the logarithm below diverges towards the poles.
  const double clamped = std::clamp(latitude, -kMercatorMaxLatitude, kMercatorMaxLatitude);
  const double phi = clamped * kRadians;
  const double y = 0.5 - std::log(std::tan(kPi / 4 + phi / 2)) / (2 * kPi);
  // Rounding at the clamped limits could otherwise land just outside 0 to 1.
  return std::clamp(y, 0.0, 1.0);
}

double LongitudeOfWorldX(double x) { return x * 360 - 180; }

double LatitudeOfWorldY(double y) { return std::atan(std::sinh(kPi * (1 - 2 * y))) / kRadians; }

bool MercatorTileExists(int64_t zoom, int64_t x, int64_t y) {
  // Must precede the shift, which is undefined for a negative or too large zoom.
  if (zoom < 0 || zoom > kMercatorMaxZoom) return false;
  const int64_t across = int64_t{1} << zoom;
  return x >= 0 && y >= 0 && x < across && y < across;
}

MercatorBounds TileBoundsMetres(int zoom, uint32_t x, uint32_t y) {
  const double span = 2 * kMercatorHalfWidth / static_cast<double>(int64_t{1} << zoom);
  MercatorBounds b;
  b.west = -kMercatorHalfWidth + x * span;
  b.east = b.west + span;
  // Rows count southwards: at zoom 1, row 1 has its north edge at 0.
  b.north = kMercatorHalfWidth - y * span;
  b.south = b.north - span;
  return b;
}

double MercatorPixelMetres(int zoom, double latitude) {
  const double equator =
      2 * kMercatorHalfWidth / (kMercatorTileSize * static_cast<double>(int64_t{1} << zoom));
  return equator *
         std::cos(std::clamp(latitude, -kMercatorMaxLatitude, kMercatorMaxLatitude) * kRadians);
}

}  // namespace tilechart::server
