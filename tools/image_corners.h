// The four georeferenced corners of an image, from the two ways `make`
// takes them.
//
// Convention: a corner ties the centre of a corner pixel to a latitude and
// longitude. --bounds gives the outer edges of the whole image (as a world
// map's -180..180 and -90..90), so the corner pixels' centres lie half a
// pixel inside them; --corners gives pixel centres directly.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tilechart::tools {

struct GeoCorner {
  uint32_t row = 0;
  uint32_t column = 0;
  double latitude = 0;   // positive north
  double longitude = 0;  // positive east
};

// Top-left, bottom-left, top-right, bottom-right.
using GeoCorners = std::array<GeoCorner, 4>;

struct Bounds {
  double north = 0;
  double south = 0;
  double west = 0;
  double east = 0;
};

// "NORTH,SOUTH,WEST,EAST" in degrees. Throws std::invalid_argument with a
// one-line reason unless -90 <= SOUTH < NORTH <= 90, WEST and EAST lie in
// -180..180 and differ. WEST > EAST means the image crosses the
// antimeridian: 170,-170 is the 20 degrees from 170E eastwards to 170W.
Bounds ParseBounds(const std::string &text);

// The corner pixels of a width x height image (both at least 1) whose outer
// edges are `bounds`; longitudes in -180..180 (across the antimeridian the
// right-hand corners have the smaller longitude).
GeoCorners CornersFromBounds(const Bounds &bounds, uint32_t width, uint32_t height);

// "COL,ROW,LAT,LON;COL,ROW,LAT,LON;..." with four corners in the order
// top-left, bottom-left, top-right, bottom-right; column before row, as
// `info` prints them. Throws std::invalid_argument with a one-line reason
// when the text is malformed or a latitude or longitude is out of range.
GeoCorners ParseCorners(const std::string &text);

// Throws std::invalid_argument when a corner's pixel lies outside a
// width x height image.
void CheckCornersInside(const GeoCorners &corners, uint32_t width, uint32_t height);

// Throws std::invalid_argument with the host library's sentence when the
// corners cannot georeference a chart: repeated, all on one line, flipped
// (a mirror image of the globe) or out of order.
void CheckCornerGeometry(const GeoCorners &corners);

}  // namespace tilechart::tools
