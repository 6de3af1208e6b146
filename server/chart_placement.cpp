/*
 * PlaceChart turns a chart's neatline box into world coordinates, with y growing southward, and
 * measures one pixel at its middle to choose a zoom. Meets then tests rectangles against that
 * stored box alone, without going back to the georeference. A chart that cannot be measured gets
 * no placement.
 */
#include "server/chart_placement.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "server/web_mercator.h"

namespace tilechart::server {

double GreatCircleMetres(host::GeoPoint a, host::GeoPoint b) {
  constexpr double kRadius = 6371008.8;
  constexpr double kRad = std::numbers::pi / 180;
  const double dLat = (b.latitude - a.latitude) * kRad;
  const double dLon = (b.longitude - a.longitude) * kRad;
  const double h = std::pow(std::sin(dLat / 2), 2) + std::cos(a.latitude * kRad) *
                                                         std::cos(b.latitude * kRad) *
                                                         std::pow(std::sin(dLon / 2), 2);
  // Rounding can lift h just above 1 for opposite points, where asin would give NaN.
  return 2 * kRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

bool ChartPlacement::Meets(double left, double topEdge, double right, double bottomEdge) const {
  // Touching edges count as meeting.
  if (bottomEdge < top || topEdge > bottom) return false;
  for (int i = 0; i < xRangeCount; ++i) {
    if (right >= xRanges[i][0] && left <= xRanges[i][1]) return true;
  }
  return false;
}

std::optional<ChartPlacement> PlaceChart(const host::Georeference &georeference) {
  const std::optional<host::GeoBox> box = georeference.NeatlineBox();
  const std::optional<host::PixelRing> ring = georeference.NeatlinePixels();
  if (!box || !ring) return std::nullopt;
  if (box->south > kMercatorMaxLatitude || box->north < -kMercatorMaxLatitude) return std::nullopt;
  ChartPlacement p;
  host::PixelPoint middle{0, 0};
  // Each of the four corners adds a quarter, giving their mean.
  for (const host::PixelPoint &v : *ring) {
    middle.x += v.x / 4;
    middle.y += v.y / 4;
  }
  const auto here = georeference.ToGeo(middle);
  const auto across = georeference.ToGeo({middle.x + 1, middle.y});
  const auto down = georeference.ToGeo({middle.x, middle.y + 1});
  if (!here || !across || !down) return std::nullopt;
  p.middle = *here;
  p.pixelMetres = std::sqrt(GreatCircleMetres(*here, *across) * GreatCircleMetres(*here, *down));
  // Negated so that NaN is refused along with zero.
  if (!(p.pixelMetres > 0)) return std::nullopt;
  // A little round the box, for the bilinear sample's reach and rounding.
  const double pad = 1e-9;
  p.top = std::max(0.0, WorldYOfLatitude(box->north) - pad);
  p.bottom = std::min(1.0, WorldYOfLatitude(box->south) + pad);
  const double west = (box->west + 180) / 360 - pad;
  const double east = (box->east + 180) / 360 + pad;
  // For west 170 and east -170 the ranges are about 0.972 to 1 and 0 to 0.028.
  if (box->crossesAntimeridian || west > east) {
    p.xRanges[0] = {west, 1.0};
    p.xRanges[1] = {0.0, east};
    p.xRangeCount = 2;
  } else {
    p.xRanges[0] = {west, east};
    p.xRangeCount = 1;
  }
  // Starts at zoom 0, so a very coarse chart stays there, and a very fine one stops at
  // kMercatorMaxZoom.
  while (p.nativeZoom < kMercatorMaxZoom &&
         MercatorPixelMetres(p.nativeZoom, p.middle.latitude) > p.pixelMetres) {
    ++p.nativeZoom;
  }
  return p;
}

}  // namespace tilechart::server
