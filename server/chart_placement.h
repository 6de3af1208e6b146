// Where a chart lies on the Web Mercator world and how detailed it is:
// what the world map needs to quilt charts without asking each one about
// every tile.
#pragma once

#include <array>
#include <optional>

#include "host/georeference.h"

namespace tilechart::server {

struct ChartPlacement {
  // The ground size of one chart pixel at the neatline's middle, in metres
  // (the geometric mean of its width and height there). The scale field of
  // many charts is unknown; the georeference always tells this.
  double pixelMetres = 0;
  // The neatline's box in world coordinates (0 to 1 across and down). A
  // chart across the antimeridian has two ranges of x.
  double top = 0;
  double bottom = 0;
  std::array<std::array<double, 2>, 2> xRanges{};
  int xRangeCount = 0;
  // The neatline's middle, and the zoom where a Web Mercator tile pixel is
  // first no larger than a chart pixel there: the chart's own detail.
  host::GeoPoint middle;
  int nativeZoom = 0;

  // Whether the box meets the world-coordinate rectangle given.
  bool Meets(double left, double top, double right, double bottom) const;
};

// Nothing when the chart has no neatline, its neatline has no place, or it
// lies wholly beyond Web Mercator's latitudes.
std::optional<ChartPlacement> PlaceChart(const host::Georeference &georeference);

// The great-circle distance between two places on a sphere of the Earth's
// mean radius, in metres.
double GreatCircleMetres(host::GeoPoint a, host::GeoPoint b);

}  // namespace tilechart::server
