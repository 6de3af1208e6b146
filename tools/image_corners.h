// The four georeferenced corners of an image, from the two ways `make`
// takes them.
//
// Convention: a corner ties the centre of a corner pixel to a latitude and
// longitude. --bounds gives the outer edges of the whole image (as a world
// map's -180..180 and -90..90), so the corner pixels' centres lie half a
// pixel inside them; --corners gives pixel centres directly.
#pragma once

#include <cstdint>
#include <string>

#include "host/georeference.h"

namespace tilechart::tools {

using host::CornerTies;

struct Bounds {
  double north = 0;
  double south = 0;
  double west = 0;
  double east = 0;
};

// "NORTH,SOUTH,WEST,EAST" in degrees. Throws std::invalid_argument with a
// one-line reason unless -90 <= SOUTH < NORTH <= 90 and WEST and EAST lie
// in -180..180. The image runs eastwards from WEST to EAST, as wide as that
// is, up to a whole turn (host::EastwardSpan): 170,-170 is the 20 degrees
// from 170E eastwards to 170W, -100,100 is 200 degrees, and WEST equal to
// EAST (20,20), like -180,180, is the whole globe.
Bounds ParseBounds(const std::string &text);

// The corner pixels' centres of a width x height image (both at least 1)
// whose outer edges are `bounds`, with continuous longitudes (the
// right-hand ones may pass 180); host::NormalLongitude brings them into
// -180..180 for the chart, which readers read back the same way round.
CornerTies CornersFromBounds(const Bounds &bounds, uint32_t width, uint32_t height);

// "COL,ROW,LAT,LON;COL,ROW,LAT,LON;..." with four corners in the order
// top-left, bottom-left, top-right, bottom-right; column before row, as
// `info` prints them. Throws std::invalid_argument with a one-line reason
// when the text is malformed or a latitude or longitude is out of range.
CornerTies ParseCorners(const std::string &text);

// Throws std::invalid_argument when a corner's pixel lies outside a
// width x height image.
void CheckCornersInside(const CornerTies &corners, uint32_t width, uint32_t height);

// Throws std::invalid_argument with the host library's sentence when the
// corners cannot georeference a chart (host::CornerProblem, reading the
// longitudes as `longitudes` says): repeated, all on one line, or out of
// order.
void CheckCornerGeometry(const CornerTies &corners, host::CornerLongitudes longitudes);

// The pixel column and row of a corner (its pixel's centre less a half).
uint32_t CornerColumn(const host::CornerTie &corner);
uint32_t CornerRow(const host::CornerTie &corner);

}  // namespace tilechart::tools
