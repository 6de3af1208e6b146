// The checks on four corners that hold whichever way round the globe their
// longitudes are read.
#include "host/corner_check.h"

#include <cmath>
#include <cstdio>

namespace tilechart::host {
namespace {

// Turns sharper than this (the sine of the angle between two edges) make a
// corner; less is a straight line.
constexpr double kMinTurn = 1e-9;

// Takes two values for every format; one that uses a single value ignores the second, and callers
// then pass 0. Output longer than the buffer is cut, not overrun.
std::string Format(const char *format, double a, double b) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

bool Finite(const CornerTie &t) {
  return std::isfinite(t.pixel.x) && std::isfinite(t.pixel.y) && std::isfinite(t.geo.latitude) &&
         std::isfinite(t.geo.longitude);
}

}  // namespace

// Walks the ring and takes the cross product of each pair of successive edges. Four turns of one
// sign, each under half a circle, add up to less than two full circles, so the outline goes round
// once and is convex. An outline that crosses itself has turns of both signs and gives 0.
int Turning(const std::array<Plane, 4> &ring, int *straight) {
  int positive = 0, negative = 0;
  *straight = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const Plane &a = ring[k], &b = ring[(k + 1) % 4], &c = ring[(k + 2) % 4];
    const double ex = b.x - a.x, ey = b.y - a.y, fx = c.x - b.x, fy = c.y - b.y;
    const double lengths = std::hypot(ex, ey) * std::hypot(fx, fy);
    // Dividing by both lengths leaves the sine of the angle, so kMinTurn means the same for pixels
    // and degrees. An edge of length 0 has no direction; it counts as no turn, which also avoids
    // dividing by zero.
    const double turn = lengths > 0 ? (ex * fy - ey * fx) / lengths : 0;
    if (turn > kMinTurn) {
      ++positive;
    } else if (turn < -kMinTurn) {
      ++negative;
    } else {
      ++*straight;
    }
  }
  return positive == 4 ? 1 : negative == 4 ? -1 : 0;
}

// Reorders through kRing, because the stored order top-left, bottom-left, top-right, bottom-right
// would trace a crossed outline. Pixel y grows downwards, so an upright chart such as (0,0),
// (0,1), (1,1), (1,0) turns with -1.
std::array<Plane, 4> PixelRingOf(const CornerTies &c) {
  std::array<Plane, 4> ring{};
  for (std::size_t k = 0; k < 4; ++k) ring[k] = {c[kRing[k]].pixel.x, c[kRing[k]].pixel.y};
  return ring;
}

// Latitude grows upwards where pixel y grows downwards, so a north-up chart turns the opposite way
// here from its pixel ring.
std::array<Plane, 4> GeoRingOf(const CornerTies &c) {
  std::array<Plane, 4> ring{};
  for (std::size_t k = 0; k < 4; ++k) {
    ring[k] = {c[kRing[k]].geo.longitude, c[kRing[k]].geo.latitude};
  }
  return ring;
}

// Runs from the simplest fault to the most general, so the sentence names the most specific cause.
// `pixelTurning` is written only once the outline is reached; after an earlier failure it keeps
// whatever the caller had in it.
bool CheckCornerPlacement(const CornerTies &given, int *pixelTurning, std::string *problem) {
  for (std::size_t i = 0; i < 4; ++i) {
    // Must precede the comparisons below: every ordered comparison with NaN is false, so a NaN
    // latitude would pass the test against 90.
    if (!Finite(given[i])) {
      *problem = std::string("the ") + CornerName(i) +
                 " corner's pixel, latitude or longitude is not a finite number";
      return false;
    }
    if (std::fabs(given[i].geo.latitude) > 90) {
      *problem = std::string("the ") + CornerName(i) + " corner's latitude " +
                 Format("%.10g", given[i].geo.latitude, 0) +
                 " lies beyond the poles (it must be -90 to 90)";
      return false;
    }
  }

  // Exact equality: corners that differ by the smallest amount are not treated as repeated.
  const auto samePixel = [&](std::size_t i, std::size_t j) {
    return given[i].pixel.x == given[j].pixel.x && given[i].pixel.y == given[j].pixel.y;
  };
  const auto samePlace = [&](std::size_t i, std::size_t j) {
    // As given: -180 and 180 are two edges of a world map, not one place.
    return given[i].geo.latitude == given[j].geo.latitude &&
           given[i].geo.longitude == given[j].geo.longitude;
  };
  // All four together are tested before the pairs, or the loop below would name just the first two
  // corners. The sentences subtract 0.5 to turn a pixel centre back into its column and row: 10.5
  // is shown as 10.
  if (samePixel(0, 1) && samePixel(0, 2) && samePixel(0, 3)) {
    *problem = "the four corners are on one pixel " +
               Format("(%.10g, %.10g)", given[0].pixel.x - 0.5, given[0].pixel.y - 0.5);
    return false;
  }
  if (samePlace(0, 1) && samePlace(0, 2) && samePlace(0, 3)) {
    *problem = "the four corners are at one place (latitude " +
               Format("%.10g, longitude %.10g)", given[0].geo.latitude, given[0].geo.longitude);
    return false;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    // Starting at i + 1 visits each of the six pairs once and never compares a corner with itself.
    for (std::size_t j = i + 1; j < 4; ++j) {
      if (samePixel(i, j)) {
        *problem = std::string("the ") + CornerName(i) + " and " + CornerName(j) +
                   " corners are on one pixel " +
                   Format("(%.10g, %.10g)", given[i].pixel.x - 0.5, given[i].pixel.y - 0.5);
        return false;
      }
      if (samePlace(i, j)) {
        *problem = std::string("the ") + CornerName(i) + " and " + CornerName(j) +
                   " corners are at one place (latitude " +
                   Format("%.10g, longitude %.10g)", given[i].geo.latitude, given[i].geo.longitude);
        return false;
      }
    }
  }

  int straight = 0;
  *pixelTurning = Turning(PixelRingOf(given), &straight);
  // Doubling back along a line also has sine 0, so corners on one line show no turn at any vertex.
  // Three straight vertices already force the fourth, hence 3 is enough; fewer means a bent or
  // crossed outline.
  if (*pixelTurning == 0) {
    *problem = straight >= 3 ? "the corner pixels lie on one line"
                             : "the corner pixels, taken as top-left, bottom-left, top-right and "
                               "bottom-right, do not make a convex quadrilateral (its outline "
                               "crosses itself or turns inwards)";
    return false;
  }
  return true;
}

}  // namespace tilechart::host
