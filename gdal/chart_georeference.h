// The georeference the GDAL driver publishes, worked out from a chart's
// description alone (no GDAL types, so it can be tested on its own).
//
// Pixel convention: a chart corner ties the centre of a corner pixel to a
// latitude and longitude (as the toolkit's `make` writes them), so corner
// (column c, row r) lies at GDAL pixel/line (c + 0.5, r + 0.5), where GDAL
// counts from the outer edge of the top-left pixel.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "tilechart/tilechart.h"

namespace tilechart::gdal {

// One tie point: GDAL pixel/line and longitude/latitude in degrees.
struct TiePoint {
  double pixel = 0;
  double line = 0;
  double longitude = 0;
  double latitude = 0;
};

// The four corners of a chart as tie points, in the chart's corner order
// (top-left, bottom-left, top-right, bottom-right).
std::array<TiePoint, 4> CornerTiePoints(const ChartInfo &info);

// An affine map from pixel/line to longitude/latitude, in GDAL's
// geotransform order: X = t[0] + pixel t[1] + line t[2],
// Y = t[3] + pixel t[4] + line t[5].
using Affine = std::array<double, 6>;

struct AffineFit {
  Affine transform{};
  // The largest distance, in pixels, between a tie point's own pixel/line
  // and where the fitted transform's inverse puts its longitude/latitude.
  double maxResidualPixels = 0;
};

// The least-squares affine fit through the four tie points; nullopt when the
// points do not span a plane (all on one line, or a fit that cannot be
// inverted).
std::optional<AffineFit> FitAffine(const std::array<TiePoint, 4> &points);

// Corner residuals below this many pixels make the fit a geotransform.
inline constexpr double kGeotransformTolerancePixels = 0.25;

// The charted area inside the image as a closed WKT POLYGON in longitude and
// latitude, from the margins (left, top, right, bottom in pixels). The
// margins name the corner pixels of the charted area (left and top the first
// column and row inside it, image width - right and image height - bottom
// the last), and its outline runs through their centres, as the corners do;
// clamped to the image's outer edges. Four margins of 0 mean no margins: the
// whole image. nullopt when the margins leave no area inside the image.
std::optional<std::string> NeatlineWkt(const ChartInfo &info, const Affine &transform);

// Pixel/line of the four outline corners NeatlineWkt uses, in the order
// top-left, bottom-left, bottom-right, top-right (the polygon's ring).
std::optional<std::array<std::array<double, 2>, 4>> NeatlinePixels(const ChartInfo &info);

}  // namespace tilechart::gdal
