// Which way round the globe four corners run: the continuous longitudes of
// a chart whose corners each lie in [-180, 180].
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "host/corner_check.h"
#include "host/longitude.h"

namespace tilechart::host {
namespace {

// One way of reading the corners' longitudes.
struct Reading {
  int turning = 0;   // of the places' ring (Turning)
  int straight = 0;  // straight vertices of that ring
  // How unequally the affine fit stretches the two pixel directions on the
  // ground (longitudes shrunk by the cosine of the mean latitude): r + 1/r
  // for singular values in the ratio r, so 2 for square pixels; infinite
  // when the fit is singular. It chooses between two readings that both
  // keep the chart's handedness.
  double stretch = std::numeric_limits<double>::infinity();
  // A convex quadrilateral turning opposite to the pixels' ring (rows grow
  // downwards, latitudes upwards): the chart's own handedness, no mirror.
  bool keepsHandedness = false;
};

Reading Read(const CornerTies &corners, int pixelTurning) {
  Reading reading;
  reading.turning = Turning(GeoRingOf(corners), &reading.straight);
  reading.keepsHandedness = reading.turning == -pixelTurning;
  if (const std::optional<AffineFit> fit = FitAffine(corners)) {
    double meanLatitude = 0;
    for (const CornerTie &c : corners) meanLatitude += c.geo.latitude / 4;
    const double shrink = std::max(std::cos(meanLatitude * (std::numbers::pi / 180)), 1e-3);
    const Affine &t = fit->transform;
    const double a = t[1] * shrink, b = t[2] * shrink, c = t[4], d = t[5];
    const double det = std::fabs(a * d - b * c);
    if (det > 0) reading.stretch = (a * a + b * b + c * c + d * d) / det;
  }
  return reading;
}

// No chart spans more than a whole turn of longitude.
bool WithinOneTurn(const CornerTies &corners) {
  double west = corners[0].geo.longitude, east = west;
  for (const CornerTie &c : corners) {
    west = std::min(west, c.geo.longitude);
    east = std::max(east, c.geo.longitude);
  }
  return east - west <= 360.0;
}

std::string Refusal(const Reading &reading, bool eitherWay) {
  if (reading.straight >= 3) return "the corners' latitudes and longitudes lie on one line";
  if (reading.turning != 0) {
    return std::string(
               "the corners are flipped: their places on the globe are a mirror image "
               "of their pixels (east and west, or north and south, change sides)") +
           (eitherWay ? ", and read the other way round the globe the chart would cover more "
                        "than a whole turn of longitude"
                      : "");
  }
  return "the corners' places on the globe do not go round a convex quadrilateral in the "
         "order of their pixels: the outline crosses itself";
}

// Longitudes that make a whole turn round the outline go round a pole (a
// polar chart): the sentence that says so, or empty.
std::string PoleProblem(const CornerTies &given) {
  constexpr std::array<std::size_t, 4> kRound = {0, 2, 3, 1};
  double winding = 0, latitudes = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    winding += std::remainder(
        given[kRound[(k + 1) % 4]].geo.longitude - given[kRound[k]].geo.longitude, 360.0);
    latitudes += given[k].geo.latitude;
  }
  if (std::fabs(winding) <= 180) return {};
  return std::string("the corners go all the way round the ") +
         (latitudes > 0 ? "North" : "South") +
         " Pole (their longitudes make a whole turn): the chart contains the pole, which four "
         "corners in latitude and longitude cannot georeference";
}

}  // namespace

std::optional<CornerTies> ContinuousCorners(const CornerTies &given, CornerLongitudes longitudes,
                                            std::string *problem) {
  int pixelTurning = 0;
  if (!CheckCornerPlacement(given, &pixelTurning, problem)) return std::nullopt;
  if (longitudes == CornerLongitudes::kContinuous) {
    const Reading reading = Read(given, pixelTurning);
    if (reading.keepsHandedness) return given;
    *problem = Refusal(reading, false);
    return std::nullopt;
  }

  // The shortest way round from corner 0 to each other corner.
  CornerTies shortest = given;
  for (std::size_t i = 1; i < 4; ++i) {
    shortest[i].geo.longitude = LongitudeNear(given[i].geo.longitude, given[0].geo.longitude);
  }
  const Reading first = Read(shortest, pixelTurning);
  if (first.keepsHandedness) return shortest;
  // Round a pole no reading is a chart; a chart's outline never winds
  // round a whole turn of longitude (a world map's winds none).
  if (std::string pole = PoleProblem(given); !pole.empty()) {
    *problem = std::move(pole);
    return std::nullopt;
  }

  // The other way round: some corners a turn further east or west. A chart
  // is never a mirror image, so a reading that keeps the pixels'
  // handedness is the chart, however wide: -100 to 100 is 200 degrees
  // eastwards, and a whole world starting at 20E (20.3 to 19.7) is 359.4.
  // The readings tried move the bottom side, the right side or both a turn
  // east or west (the bottom-right corner with both), so the four corners
  // stay the picture of one shape; of those within one turn that keep the
  // handedness, the one whose pixels are least stretched on the ground is
  // taken.
  // Places on one line the short way are a chart the long way only when
  // they are not on one line as given (a world map's edges given as -180
  // and 180); corners on one line as given are no chart either way.
  if (first.straight >= 3) {
    int straight = 0;
    Turning(GeoRingOf(given), &straight);
    if (straight >= 3) {
      *problem = Refusal(first, true);
      return std::nullopt;
    }
  }
  std::optional<CornerTies> best;
  double bestStretch = std::numeric_limits<double>::infinity();
  constexpr double kTurns[3] = {0.0, 360.0, -360.0};
  for (const double bottom : kTurns) {
    for (const double right : kTurns) {
      if (bottom == 0 && right == 0) continue;
      CornerTies trial = shortest;
      trial[1].geo.longitude += bottom;
      trial[2].geo.longitude += right;
      trial[3].geo.longitude += bottom + right;
      if (!WithinOneTurn(trial)) continue;
      const Reading reading = Read(trial, pixelTurning);
      if (reading.keepsHandedness && (!best || reading.stretch < bestStretch)) {
        best = trial;
        bestStretch = reading.stretch;
      }
    }
  }
  if (best) return best;
  *problem = Refusal(first, true);
  return std::nullopt;
}

}  // namespace tilechart::host
