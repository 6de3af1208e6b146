// Checking four corners before any reading of their longitudes: numbers,
// poles, repeated corners, and the pixels' outline. Internal to the host
// library (georeference.cpp and longitude_unwrap.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "host/georeference.h"
#include "host/homography.h"

namespace tilechart::host {

// Ring order of the corners (top-left, bottom-left, bottom-right,
// top-right), as indices into the chart's corner order.
inline constexpr std::array<std::size_t, 4> kRing = {0, 1, 3, 2};

// +1 when the ring turns the same way at every vertex with a positive cross
// product, -1 the same with a negative one, 0 when it is not a convex
// quadrilateral (a straight or reflex vertex, or an outline that crosses
// itself). `straight` counts the vertices with no turn at all.
int Turning(const std::array<Plane, 4> &ring, int *straight);

// The corners' pixels, and their places (longitude as x), in ring order.
std::array<Plane, 4> PixelRingOf(const CornerTies &corners);
std::array<Plane, 4> GeoRingOf(const CornerTies &corners);

// Whether the corners pass every check that does not depend on the way
// round the globe: finite numbers, latitudes within the poles, no two on
// one pixel or one place (as given), pixels round a convex quadrilateral.
// On success `pixelTurning` is the pixels' Turning; otherwise `problem`
// holds the sentence.
bool CheckCornerPlacement(const CornerTies &corners, int *pixelTurning, std::string *problem);

// The corners with continuous longitudes, read as `longitudes` says (see
// CornerLongitudes), or nullopt with the sentence in `problem`. Defined in
// longitude_unwrap.cpp; it runs CheckCornerPlacement first.
std::optional<CornerTies> ContinuousCorners(const CornerTies &corners, CornerLongitudes longitudes,
                                            std::string *problem);

}  // namespace tilechart::host
