// The projective mapping between a chart's pixels and the globe, its checks
// and what follows from it: the affine fit, the neatline, tile addresses.
#include "host/georeference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tilechart::host {
namespace {

using Matrix = std::array<double, 9>;  // row-major 3 x 3

// Ring order of the corners (top-left, bottom-left, bottom-right, top-right),
// as indices into the chart's corner order.
constexpr std::array<size_t, 4> kRing = {0, 1, 3, 2};

// Turns sharper than this (the sine of the angle between two edges) make a
// corner; less is a straight line.
constexpr double kMinTurn = 1e-9;

// Homogeneous w at or below this (w is 1 at the middle of the chart) lies
// on or beyond the line the projective map sends to infinity.
constexpr double kMinW = 1e-9;

// Latitudes this far past a pole are still taken as the pole (rounding).
constexpr double kPoleSlack = 1e-9;

std::string Format(const char *format, double a, double b) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

struct Plane {
  double x = 0;
  double y = 0;
};

// +1 when the ring turns the same way at every vertex with a positive cross
// product, -1 the same with a negative one, 0 when it is not a convex
// quadrilateral (a straight or reflex vertex, or an outline that crosses
// itself). `straight` counts the vertices with no turn at all.
int Turning(const std::array<Plane, 4> &ring, int *straight) {
  int positive = 0, negative = 0;
  *straight = 0;
  for (size_t k = 0; k < 4; ++k) {
    const Plane &a = ring[k], &b = ring[(k + 1) % 4], &c = ring[(k + 2) % 4];
    const double ex = b.x - a.x, ey = b.y - a.y, fx = c.x - b.x, fy = c.y - b.y;
    const double lengths = std::hypot(ex, ey) * std::hypot(fx, fy);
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

std::array<Plane, 4> PixelRingOf(const CornerTies &c) {
  std::array<Plane, 4> ring{};
  for (size_t k = 0; k < 4; ++k) ring[k] = {c[kRing[k]].pixel.x, c[kRing[k]].pixel.y};
  return ring;
}

std::array<Plane, 4> GeoRingOf(const CornerTies &c) {
  std::array<Plane, 4> ring{};
  for (size_t k = 0; k < 4; ++k) ring[k] = {c[kRing[k]].geo.longitude, c[kRing[k]].geo.latitude};
  return ring;
}

bool Finite(const CornerTie &t) {
  return std::isfinite(t.pixel.x) && std::isfinite(t.pixel.y) && std::isfinite(t.geo.latitude) &&
         std::isfinite(t.geo.longitude);
}

// Readings that stretch the pixels more than this (about 100 to 1 between
// the image's two directions, measured on the ground) are no chart.
constexpr double kMaxStretch = 100;
// A reading whose pixels are at most 3 to 1 on the ground (r + 1/r for
// r = 3) is a plausible chart on its own, wider than half the globe though
// it be: mirror-image charts are rarer than wide ones.
constexpr double kPlausibleStretch = 3 + 1.0 / 3;

// One way of reading the corners' longitudes.
struct Reading {
  int turning = 0;   // of the places' ring (Turning)
  int straight = 0;  // straight vertices of that ring
  // How unequally the affine fit stretches the two pixel directions on the
  // ground (longitudes shrunk by the cosine of the mean latitude): r + 1/r
  // for singular values in the ratio r, so 2 for square pixels; infinite
  // when the fit is singular.
  double stretch = std::numeric_limits<double>::infinity();
  // A convex quadrilateral turning opposite to the pixels' ring (rows grow
  // downwards, latitudes upwards).
  bool acceptable = false;
};

Reading Read(const CornerTies &corners, int pixelTurning) {
  Reading reading;
  reading.turning = Turning(GeoRingOf(corners), &reading.straight);
  reading.acceptable = reading.turning == -pixelTurning;
  if (const std::optional<AffineFit> fit = FitAffine(corners)) {
    double meanLatitude = 0;
    for (const CornerTie &c : corners) meanLatitude += c.geo.latitude / 4;
    const double shrink = std::max(std::cos(meanLatitude * (3.14159265358979323846 / 180)), 1e-3);
    const Affine &t = fit->transform;
    const double a = t[1] * shrink, b = t[2] * shrink, c = t[4], d = t[5];
    const double det = std::fabs(a * d - b * c);
    if (det > 0) reading.stretch = (a * a + b * b + c * c + d * d) / det;
  }
  return reading;
}

// The corners with continuous longitudes, or why there are none. So 170E to
// 170W is 20 degrees across the antimeridian, and a world map's -179.9 to
// 179.9 is 359.8 degrees, not a mirror image 0.2 degrees wide.
std::optional<CornerTies> Unwrapped(const CornerTies &given, std::string *problem) {
  for (size_t i = 0; i < 4; ++i) {
    if (!Finite(given[i])) {
      *problem = std::string("the ") + CornerName(i) +
                 " corner's pixel, latitude or longitude is not a finite number";
      return std::nullopt;
    }
    if (std::fabs(given[i].geo.latitude) > 90) {
      *problem = std::string("the ") + CornerName(i) + " corner's latitude " +
                 Format("%.10g", given[i].geo.latitude, 0) +
                 " lies beyond the poles (it must be -90 to 90)";
      return std::nullopt;
    }
  }

  const auto samePixel = [&](size_t i, size_t j) {
    return given[i].pixel.x == given[j].pixel.x && given[i].pixel.y == given[j].pixel.y;
  };
  const auto samePlace = [&](size_t i, size_t j) {
    // As given: -180 and 180 are two edges of a world map, not one place.
    return given[i].geo.latitude == given[j].geo.latitude &&
           given[i].geo.longitude == given[j].geo.longitude;
  };
  if (samePixel(0, 1) && samePixel(0, 2) && samePixel(0, 3)) {
    *problem = "the four corners are on one pixel " +
               Format("(%.10g, %.10g)", given[0].pixel.x - 0.5, given[0].pixel.y - 0.5);
    return std::nullopt;
  }
  if (samePlace(0, 1) && samePlace(0, 2) && samePlace(0, 3)) {
    *problem = "the four corners are at one place (latitude " +
               Format("%.10g, longitude %.10g)", given[0].geo.latitude, given[0].geo.longitude);
    return std::nullopt;
  }
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = i + 1; j < 4; ++j) {
      if (samePixel(i, j)) {
        *problem = std::string("the ") + CornerName(i) + " and " + CornerName(j) +
                   " corners are on one pixel " +
                   Format("(%.10g, %.10g)", given[i].pixel.x - 0.5, given[i].pixel.y - 0.5);
        return std::nullopt;
      }
      if (samePlace(i, j)) {
        *problem = std::string("the ") + CornerName(i) + " and " + CornerName(j) +
                   " corners are at one place (latitude " +
                   Format("%.10g, longitude %.10g)", given[i].geo.latitude, given[i].geo.longitude);
        return std::nullopt;
      }
    }
  }

  int straight = 0;
  const int pixelTurning = Turning(PixelRingOf(given), &straight);
  if (pixelTurning == 0) {
    *problem = straight >= 3 ? "the corner pixels lie on one line"
                             : "the corner pixels do not go round a convex quadrilateral in the "
                               "order top-left, bottom-left, bottom-right, top-right";
    return std::nullopt;
  }

  // The shortest way round from corner 0 to each other corner; then the
  // same with the right side or the bottom side one turn further east or
  // west (a chart can be more than 180 degrees wide only along one side).
  CornerTies shortest = given;
  for (size_t i = 1; i < 4; ++i) {
    shortest[i].geo.longitude =
        given[0].geo.longitude +
        std::remainder(given[i].geo.longitude - given[0].geo.longitude, 360.0);
  }
  const Reading first = Read(shortest, pixelTurning);
  if (first.acceptable) return shortest;
  // The long way is taken when it is the more plausible picture of the
  // image (its pixels less stretched on the ground than the short way's, or
  // near square), so a world map's edges at -179.9 and 179.9 span 359.8
  // degrees and a 200-degree chart is no mirror image 160 wide, while a
  // small chart whose east lies to the left of its west stays a mirror
  // image (the long way would stretch its pixels many times over).
  // Places on one line the short way are a chart the long way only when the
  // corners say so themselves (a world map's edges given as -180 and 180);
  // one longitude given on both sides is one meridian, not a whole turn.
  const bool placesOnOneLine = first.straight >= 3;
  std::optional<CornerTies> best;
  double bestStretch = kMaxStretch;
  // Each side that may go a turn further, with the corners facing it.
  struct Side {
    std::array<size_t, 2> corners;
    std::array<size_t, 2> facing;
  };
  constexpr std::array<Side, 2> kSides = {{{{2, 3}, {0, 1}}, {{1, 3}, {0, 2}}}};
  for (const Side &side : kSides) {
    if (placesOnOneLine &&
        (given[side.corners[0]].geo.longitude == given[side.facing[0]].geo.longitude ||
         given[side.corners[1]].geo.longitude == given[side.facing[1]].geo.longitude)) {
      continue;
    }
    for (const double turn : {360.0, -360.0}) {
      CornerTies trial = shortest;
      for (const size_t i : side.corners) trial[i].geo.longitude += turn;
      const Reading reading = Read(trial, pixelTurning);
      if (reading.acceptable && reading.stretch <= bestStretch) {
        best = trial;
        bestStretch = reading.stretch;
      }
    }
  }
  if (best && (bestStretch < first.stretch || bestStretch <= kPlausibleStretch)) return best;
  // Longitudes that make a whole turn round the outline go round a pole
  // (a polar chart): say so, rather than how their picture fails.
  constexpr std::array<size_t, 4> kRound = {0, 2, 3, 1};
  double winding = 0, latitudes = 0;
  for (size_t k = 0; k < 4; ++k) {
    winding += std::remainder(
        given[kRound[(k + 1) % 4]].geo.longitude - given[kRound[k]].geo.longitude, 360.0);
    latitudes += given[k].geo.latitude;
  }
  if (std::fabs(winding) > 180) {
    *problem = std::string("the corners go all the way round the ") +
               (latitudes > 0 ? "North" : "South") +
               " Pole (their longitudes make a whole turn): the chart contains the pole, which "
               "four corners in latitude and longitude cannot georeference";
    return std::nullopt;
  }
  *problem = first.straight >= 3 ? "the corners' latitudes and longitudes lie on one line"
             : first.turning != 0
                 ? "the corners are flipped: their places on the globe are a mirror image of "
                   "their pixels (east and west, or north and south, change sides)"
                 : "the corners' places on the globe do not go round a convex quadrilateral in "
                   "the order of their pixels: the outline crosses itself";
  return std::nullopt;
}

Matrix Multiply(const Matrix &a, const Matrix &b) {
  Matrix m{};
  for (size_t r = 0; r < 3; ++r) {
    for (size_t c = 0; c < 3; ++c) {
      m[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
    }
  }
  return m;
}

// The adjugate: the inverse times the determinant, which is all a
// homography needs (its scale does not matter).
Matrix Adjugate(const Matrix &m) {
  return {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
          m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
          m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
}

// The homography taking the unit square's (0,0), (1,0), (1,1), (0,1) onto
// q[0..3], in closed form. q must be a convex quadrilateral.
Matrix SquareTo(const std::array<Plane, 4> &q) {
  const double sx = q[0].x - q[1].x + q[2].x - q[3].x;
  const double sy = q[0].y - q[1].y + q[2].y - q[3].y;
  const double dx1 = q[1].x - q[2].x, dx2 = q[3].x - q[2].x;
  const double dy1 = q[1].y - q[2].y, dy2 = q[3].y - q[2].y;
  const double den = dx1 * dy2 - dx2 * dy1;
  const double g = (sx * dy2 - dx2 * sy) / den;
  const double h = (dx1 * sy - sx * dy1) / den;
  return {q[1].x - q[0].x + g * q[1].x,
          q[3].x - q[0].x + h * q[3].x,
          q[0].x,
          q[1].y - q[0].y + g * q[1].y,
          q[3].y - q[0].y + h * q[3].y,
          q[0].y,
          g,
          h,
          1};
}

// Scales a homography so that it gives w = 1 at the origin (the middle of
// the chart in normalised coordinates, where w is never 0).
Matrix WithUnitMiddle(const Matrix &m) {
  Matrix out = m;
  for (double &v : out) v /= m[8];
  return out;
}

// Applies a homography; false on or beyond its line at infinity.
bool Apply(const Matrix &m, double x, double y, double *u, double *v) {
  const double w = m[6] * x + m[7] * y + m[8];
  if (!(w > kMinW)) return false;
  *u = (m[0] * x + m[1] * y + m[2]) / w;
  *v = (m[3] * x + m[4] * y + m[5]) / w;
  return std::isfinite(*u) && std::isfinite(*v);
}

}  // namespace

const char *CornerName(std::size_t corner) {
  static const char *const kNames[4] = {"top-left", "bottom-left", "top-right", "bottom-right"};
  return corner < 4 ? kNames[corner] : "corner";
}

PixelPoint PixelCentre(uint32_t column, uint32_t row) {
  return {static_cast<double>(column) + 0.5, static_cast<double>(row) + 0.5};
}

CornerTies CornerTiesOf(const ChartInfo &info) {
  CornerTies ties{};
  for (size_t i = 0; i < 4; ++i) {
    ties[i].pixel = PixelCentre(info.cornerPixels[i].pixelColumn, info.cornerPixels[i].pixelRow);
    ties[i].geo = {info.cornerDegrees[i].latitude, info.cornerDegrees[i].longitude};
  }
  return ties;
}

std::string CornerProblem(const CornerTies &corners) {
  std::string problem;
  return Unwrapped(corners, &problem) ? std::string() : problem;
}

std::optional<AffineFit> FitAffine(const CornerTies &corners) {
  // Centred on the means, the normal equations split into the offset and a
  // 2 x 2 system for the two slopes of each output.
  const double n = static_cast<double>(corners.size());
  double meanP = 0, meanL = 0, meanX = 0, meanY = 0;
  for (const CornerTie &c : corners) {
    meanP += c.pixel.x;
    meanL += c.pixel.y;
    meanX += c.geo.longitude;
    meanY += c.geo.latitude;
  }
  meanP /= n;
  meanL /= n;
  meanX /= n;
  meanY /= n;
  double spp = 0, spl = 0, sll = 0, spx = 0, slx = 0, spy = 0, sly = 0;
  for (const CornerTie &c : corners) {
    const double dp = c.pixel.x - meanP;
    const double dl = c.pixel.y - meanL;
    const double dx = c.geo.longitude - meanX;
    const double dy = c.geo.latitude - meanY;
    spp += dp * dp;
    spl += dp * dl;
    sll += dl * dl;
    spx += dp * dx;
    slx += dl * dx;
    spy += dp * dy;
    sly += dl * dy;
  }
  const double det = spp * sll - spl * spl;
  // Relative to the spread of the points: collinear corners give (near) 0.
  if (!(std::fabs(det) > 1e-12 * std::max(spp * sll, 1e-300))) return std::nullopt;

  AffineFit fit;
  Affine &t = fit.transform;
  t[1] = (spx * sll - slx * spl) / det;
  t[2] = (slx * spp - spx * spl) / det;
  t[4] = (spy * sll - sly * spl) / det;
  t[5] = (sly * spp - spy * spl) / det;
  t[0] = meanX - t[1] * meanP - t[2] * meanL;
  t[3] = meanY - t[4] * meanP - t[5] * meanL;

  const double linear = t[1] * t[5] - t[2] * t[4];
  if (!(std::fabs(linear) > 0) || !std::isfinite(linear)) return std::nullopt;
  for (const CornerTie &c : corners) {
    const double ex = c.geo.longitude - (t[0] + t[1] * c.pixel.x + t[2] * c.pixel.y);
    const double ey = c.geo.latitude - (t[3] + t[4] * c.pixel.x + t[5] * c.pixel.y);
    // The same error in pixels: the inverse of the linear part applied to it.
    const double ep = (t[5] * ex - t[2] * ey) / linear;
    const double el = (-t[4] * ex + t[1] * ey) / linear;
    fit.maxResidualPixels = std::max(fit.maxResidualPixels, std::hypot(ep, el));
  }
  if (!std::isfinite(fit.maxResidualPixels)) return std::nullopt;
  return fit;
}

const char *MappingName(Mapping mapping) {
  return mapping == Mapping::kAffine ? "affine" : "projective";
}

Georeference::Georeference(const ChartInfo &info)
    : corners_(CornerTiesOf(info)), width_(info.imageWidth), height_(info.imageHeight) {
  for (size_t i = 0; i < 4; ++i) insets_[i] = info.insets[i];
  Build();
}

Georeference::Georeference(const CornerTies &corners, uint32_t width, uint32_t height)
    : corners_(corners), width_(width), height_(height) {
  Build();
}

void Georeference::Build() {
  std::string problem;
  const std::optional<CornerTies> continuous = Unwrapped(corners_, &problem);
  if (!continuous) throw GeoreferenceError(problem);
  corners_ = *continuous;

  // Normalised coordinates: centred on the corners' mean, scaled to about 1.
  double spanX = 0, spanY = 0, spanLon = 0, spanLat = 0;
  for (const CornerTie &c : corners_) {
    pixelOrigin_.x += c.pixel.x / 4;
    pixelOrigin_.y += c.pixel.y / 4;
    geoOrigin_.longitude += c.geo.longitude / 4;
    geoOrigin_.latitude += c.geo.latitude / 4;
  }
  for (const CornerTie &c : corners_) {
    spanX = std::max(spanX, std::fabs(c.pixel.x - pixelOrigin_.x));
    spanY = std::max(spanY, std::fabs(c.pixel.y - pixelOrigin_.y));
    spanLon = std::max(spanLon, std::fabs(c.geo.longitude - geoOrigin_.longitude));
    spanLat = std::max(spanLat, std::fabs(c.geo.latitude - geoOrigin_.latitude));
  }
  pixelScale_ = std::max(spanX, spanY);
  geoScale_ = std::max(spanLon, spanLat);
  middleLongitude_ = geoOrigin_.longitude;

  // Square -> pixel and square -> globe, in the square's order (0,0) top-left,
  // (1,0) top-right, (1,1) bottom-right, (0,1) bottom-left.
  constexpr std::array<size_t, 4> kSquare = {0, 2, 3, 1};
  std::array<Plane, 4> pixels{}, places{};
  for (size_t k = 0; k < 4; ++k) {
    const CornerTie &c = corners_[kSquare[k]];
    pixels[k] = {(c.pixel.x - pixelOrigin_.x) / pixelScale_,
                 (c.pixel.y - pixelOrigin_.y) / pixelScale_};
    places[k] = {(c.geo.longitude - geoOrigin_.longitude) / geoScale_,
                 (c.geo.latitude - geoOrigin_.latitude) / geoScale_};
  }
  const Matrix toPixel = SquareTo(pixels);
  const Matrix toPlace = SquareTo(places);
  forward_ = WithUnitMiddle(Multiply(toPlace, Adjugate(toPixel)));
  inverse_ = WithUnitMiddle(Multiply(toPixel, Adjugate(toPlace)));

  fit_ = FitAffine(corners_);
  mapping_ = fit_ && fit_->maxResidualPixels < 1e-6 ? Mapping::kAffine : Mapping::kProjective;
}

std::optional<GeoPoint> Georeference::ToGeoContinuous(PixelPoint pixel, std::string *why) const {
  const auto refuse = [why](const char *reason) -> std::optional<GeoPoint> {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  if (!std::isfinite(pixel.x) || !std::isfinite(pixel.y)) return refuse("not a finite number");
  double u = 0, v = 0;
  if (!Apply(forward_, (pixel.x - pixelOrigin_.x) / pixelScale_,
             (pixel.y - pixelOrigin_.y) / pixelScale_, &u, &v)) {
    return refuse("too far from the chart: beyond the mapping's horizon");
  }
  GeoPoint geo{geoOrigin_.latitude + v * geoScale_, geoOrigin_.longitude + u * geoScale_};
  if (!std::isfinite(geo.latitude) || !std::isfinite(geo.longitude)) {
    return refuse("too far from the chart: beyond the mapping's horizon");
  }
  if (std::fabs(geo.latitude) > 90 + kPoleSlack) return refuse("maps beyond the poles");
  geo.latitude = std::clamp(geo.latitude, -90.0, 90.0);
  return geo;
}

std::optional<GeoPoint> Georeference::ToGeo(PixelPoint pixel, std::string *why) const {
  std::optional<GeoPoint> geo = ToGeoContinuous(pixel, why);
  if (geo) geo->longitude = std::remainder(geo->longitude, 360.0);
  return geo;
}

std::optional<PixelPoint> Georeference::ToPixel(GeoPoint geo, std::string *why) const {
  const auto refuse = [why](const char *reason) -> std::optional<PixelPoint> {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  if (!std::isfinite(geo.latitude) || !std::isfinite(geo.longitude)) {
    return refuse("not a finite number");
  }
  if (std::fabs(geo.latitude) > 90) return refuse("latitude beyond the poles");
  // The turn of the globe nearest the chart's middle; where that lies
  // outside the image and one turn either way lies inside (a place on the
  // seam of a world map, or near it), that one.
  const double nearest = middleLongitude_ + std::remainder(geo.longitude - middleLongitude_, 360.0);
  std::optional<PixelPoint> found;
  for (const double turn : {0.0, -360.0, 360.0}) {
    double x = 0, y = 0;
    if (!Apply(inverse_, (nearest + turn - geoOrigin_.longitude) / geoScale_,
               (geo.latitude - geoOrigin_.latitude) / geoScale_, &x, &y)) {
      continue;
    }
    const PixelPoint pixel{pixelOrigin_.x + x * pixelScale_, pixelOrigin_.y + y * pixelScale_};
    if (!std::isfinite(pixel.x) || !std::isfinite(pixel.y)) continue;
    if (InsideImage(pixel)) return pixel;
    if (turn == 0) found = pixel;
  }
  if (!found) return refuse("too far from the chart: beyond the mapping's horizon");
  return found;
}

std::optional<Affine> Georeference::geotransform() const {
  if (!fit_ || !(fit_->maxResidualPixels < kGeotransformTolerancePixels)) return std::nullopt;
  return fit_->transform;
}

std::optional<PixelRing> Georeference::NeatlinePixels() const {
  const double width = static_cast<double>(width_);
  const double height = static_cast<double>(height_);
  // A margin from a corner beyond the image edge wraps below zero; read as
  // signed it is the small overshoot it stands for.
  const auto margin = [this](int side) {
    return static_cast<double>(static_cast<int32_t>(insets_[static_cast<size_t>(side)]));
  };
  const bool none = insets_[0] == 0 && insets_[1] == 0 && insets_[2] == 0 && insets_[3] == 0;
  double left = 0, top = 0, right = width, bottom = height;
  if (!none) {
    left = std::clamp(margin(SDK_INSET_LEFT) + 0.5, 0.0, width);
    top = std::clamp(margin(SDK_INSET_TOP) + 0.5, 0.0, height);
    right = std::clamp(width - margin(SDK_INSET_RIGHT) + 0.5, 0.0, width);
    bottom = std::clamp(height - margin(SDK_INSET_BOTTOM) + 0.5, 0.0, height);
  }
  if (!(right > left) || !(bottom > top)) return std::nullopt;
  return PixelRing{{{left, top}, {left, bottom}, {right, bottom}, {right, top}}};
}

std::optional<GeoRing> Georeference::NeatlineGeo() const {
  const std::optional<PixelRing> pixels = NeatlinePixels();
  if (!pixels) return std::nullopt;
  GeoRing ring{};
  for (size_t k = 0; k < 4; ++k) {
    const std::optional<GeoPoint> geo = ToGeoContinuous((*pixels)[k]);
    if (!geo) return std::nullopt;
    ring[k] = *geo;
  }
  return ring;
}

std::optional<GeoBox> Georeference::NeatlineBox() const {
  const std::optional<GeoRing> ring = NeatlineGeo();
  if (!ring) return std::nullopt;
  double west = (*ring)[0].longitude, east = west;
  GeoBox box{(*ring)[0].latitude, (*ring)[0].latitude, 0, 0, false};
  for (const GeoPoint &p : *ring) {
    box.south = std::min(box.south, p.latitude);
    box.north = std::max(box.north, p.latitude);
    west = std::min(west, p.longitude);
    east = std::max(east, p.longitude);
  }
  if (east - west >= 360) {
    box.west = -180;
    box.east = 180;
    return box;
  }
  box.west = std::remainder(west, 360.0);
  box.east = std::remainder(east, 360.0);
  if (box.east < box.west) {
    box.crossesAntimeridian = true;
  } else if (box.east == box.west && east > west) {
    box.east = box.west + (east - west);  // a sliver: keep its width
  }
  return box;
}

bool Georeference::InsideNeatline(PixelPoint pixel) const {
  const std::optional<PixelRing> ring = NeatlinePixels();
  if (!ring) return false;
  return pixel.x >= (*ring)[0].x && pixel.x <= (*ring)[2].x && pixel.y >= (*ring)[0].y &&
         pixel.y <= (*ring)[2].y;
}

bool Georeference::InsideImage(PixelPoint pixel) const {
  return pixel.x >= 0 && pixel.x < static_cast<double>(width_) && pixel.y >= 0 &&
         pixel.y < static_cast<double>(height_);
}

std::optional<TileAddress> TileAddressOf(const Chart &chart, PixelPoint pixel) {
  const ChartInfo &info = chart.info();
  if (!(pixel.x >= 0 && pixel.x < static_cast<double>(info.imageWidth) && pixel.y >= 0 &&
        pixel.y < static_cast<double>(info.imageHeight)) ||
      info.tileWidth == 0 || info.tileHeight == 0) {
    return std::nullopt;
  }
  const auto column = static_cast<uint32_t>(pixel.x);  // in range: checked above
  const auto row = static_cast<uint32_t>(pixel.y);
  TileAddress address;
  address.column = static_cast<int32_t>(column / info.tileWidth);
  address.row = static_cast<int32_t>(row / info.tileHeight);
  address.x = column % info.tileWidth;
  address.y = row % info.tileHeight;
  try {
    address.number = chart.TileNumber(address.column, address.row);
  } catch (const HostError &) {
    return std::nullopt;
  }
  return address;
}

}  // namespace tilechart::host
