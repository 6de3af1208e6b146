// `make --projection mercator`: an image whose rows are evenly spaced in
// Mercator northing (most paper nautical charts, web map tiles) read as
// rows evenly spaced in latitude, the grid a chart's corners and mapping
// describe.
//
// Each chart row takes the image row under its centre's latitude, nearest
// neighbour: a palette image keeps its indices (a blend of two indices is
// no colour of either), chart line work and lettering keep their exact
// colours, and a row is never more than half an image row from its place.
// The chart has the image's size; near the equator image rows repeat, near
// the edges of a wide span some are left out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "image/image_read.h"

namespace tilechart::tools {

// How the image's rows are spaced between --bounds' north and south edges.
enum class RowProjection { kLatitude, kMercator };

// "latitude" or "mercator"; throws std::invalid_argument with a one-line
// reason for any other, for Mercator without --bounds, or for a Mercator
// edge at a pole (Mercator never reaches one).
RowProjection ParseRowProjection(const std::string &text, bool haveBounds, double north,
                                 double south);

// The image row (0 at the top) whose span holds the centre of chart row
// `row` of `height`, both spanning north..south: the chart's rows evenly
// in latitude, the image's evenly in Mercator northing.
uint32_t MercatorSourceRow(uint32_t row, uint32_t height, double north, double south);

// `mercator` (the image file `name`) read row by row as rows evenly spaced
// in latitude, the same size; it is read to its end, so damage after the
// last row used is found too.
std::unique_ptr<image::ImageReader> LatitudeRows(std::unique_ptr<image::ImageReader> mercator,
                                                 const std::string &name, double north,
                                                 double south);

}  // namespace tilechart::tools
