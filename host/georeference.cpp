// The projective mapping between a chart's pixels and the globe and what
// follows from it: the affine fit, the neatline, tile addresses. The checks
// on the corners are corner_check.cpp's, the way round the globe
// longitude_unwrap.cpp's, the matrices homography.cpp's.
#include "host/georeference.h"

#include <algorithm>
#include <cmath>

#include "host/corner_check.h"
#include "host/homography.h"
#include "host/longitude.h"

namespace tilechart::host {
namespace {

// Latitudes this far past a pole are still taken as the pole (rounding).
constexpr double kPoleSlack = 1e-9;

}  // namespace

const char *CornerName(std::size_t corner) {
  static const char *const kNames[4] = {"top-left", "bottom-left", "top-right", "bottom-right"};
  return corner < 4 ? kNames[corner] : "corner";
}

// Both indices widen to double exactly, so the added half is exact too and even the largest
// uint32_t column keeps its centre.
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

// Runs the same ContinuousCorners step as Build and keeps only its verdict. With kEitherWayRound
// an empty answer therefore means Build will accept the same corners.
std::string CornerProblem(const CornerTies &corners, CornerLongitudes longitudes) {
  std::string problem;
  return ContinuousCorners(corners, longitudes, &problem) ? std::string() : problem;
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
  // The means must be complete before the next loop, which sums products of each corner's distance
  // from them.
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
  // For corner pixels (0,0), (0,2), (2,0), (2,2) the means are 1 and 1, spp = sll = 4 and spl = 0,
  // so det = 16. The test below is written negated so that a NaN is refused along with a det near
  // 0.
  const double det = spp * sll - spl * spl;
  // Relative to the spread of the points: collinear corners give (near) 0.
  if (!(std::fabs(det) > 1e-12 * std::max(spp * sll, 1e-300))) return std::nullopt;

  AffineFit fit;
  Affine &t = fit.transform;
  // Cramer's rule on the shared 2 x 2 system: t[1] and t[2] solve it for longitude, t[4] and t[5]
  // for latitude, all with the same det.
  t[1] = (spx * sll - slx * spl) / det;
  t[2] = (slx * spp - spx * spl) / det;
  t[4] = (spy * sll - sly * spl) / det;
  t[5] = (sly * spp - spy * spl) / det;
  // The offsets come last because they need the slopes: they make the fitted plane pass through
  // the mean pixel and the mean place.
  t[0] = meanX - t[1] * meanP - t[2] * meanL;
  t[3] = meanY - t[4] * meanP - t[5] * meanL;

  // Determinant of the slopes alone. At 0 the fit would squash the image onto a line, and the
  // residuals below, which divide by it, could not be turned back into pixels.
  const double linear = t[1] * t[5] - t[2] * t[4];
  if (!(std::fabs(linear) > 0) || !std::isfinite(linear)) return std::nullopt;
  for (const CornerTie &c : corners) {
    // ex and ey are errors in degrees. With t[1] = 0.01, t[5] = -0.01 and no rotation, an ex of
    // 0.0001 becomes ep = 0.01 pixel, a size that Build and geotransform can compare with their
    // limits whatever the chart's scale.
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
  // Build does not read the margins, only NeatlinePixels does. The other constructor leaves them
  // at 0, which makes the whole image the neatline.
  for (size_t i = 0; i < 4; ++i) insets_[i] = info.insets[i];
  Build();
}

Georeference::Georeference(const CornerTies &corners, uint32_t width, uint32_t height)
    : corners_(corners), width_(width), height_(height) {
  Build();
}

// Called once by each constructor, and it must stay so: the origins are summed onto members that
// start at 0, so a second run would add to the first.
void Georeference::Build() {
  std::string problem;
  const std::optional<CornerTies> continuous =
      ContinuousCorners(corners_, CornerLongitudes::kEitherWayRound, &problem);
  if (!continuous) throw GeoreferenceError(problem);
  // From here on corners_ holds continuous longitudes. The mean, the homography and the affine fit
  // all rely on this: averaging 170 and -170 would give 0, on the far side of the globe, where 170
  // and 190 give 180.
  corners_ = *continuous;

  // Normalised coordinates: centred on the corners' mean, scaled to about 1.
  double spanX = 0, spanY = 0, spanLon = 0, spanLat = 0;
  for (const CornerTie &c : corners_) {
    pixelOrigin_.x += c.pixel.x / 4;
    pixelOrigin_.y += c.pixel.y / 4;
    geoOrigin_.longitude += c.geo.longitude / 4;
    geoOrigin_.latitude += c.geo.latitude / 4;
  }
  // A second pass, because the spans are measured from the finished means.
  for (const CornerTie &c : corners_) {
    spanX = std::max(spanX, std::fabs(c.pixel.x - pixelOrigin_.x));
    spanY = std::max(spanY, std::fabs(c.pixel.y - pixelOrigin_.y));
    spanLon = std::max(spanLon, std::fabs(c.geo.longitude - geoOrigin_.longitude));
    spanLat = std::max(spanLat, std::fabs(c.geo.latitude - geoOrigin_.latitude));
  }
  // One scale for both axes keeps the shape undistorted. Columns 100 to 300 and rows 50 to 150
  // give origin (200, 100) and scale 100, so x runs from -1 to 1 and y from -0.5 to 0.5.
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
  // Read right to left: pixel to unit square, then square to globe. The adjugate serves as the
  // inverse because a homography's overall factor cancels on division. WithUnitMiddle then makes
  // the denominator 1 at the corners' mean, which gives Apply's test for a positive w the right
  // sign.
  forward_ = WithUnitMiddle(Multiply(toPlace, Adjugate(toPixel)));
  inverse_ = WithUnitMiddle(Multiply(toPixel, Adjugate(toPlace)));

  fit_ = FitAffine(corners_);
  // This is only a label: points go through forward_ and inverse_ in both cases. The limit is far
  // tighter than geotransform's, so a chart with a residual of 0.1 pixel is called projective and
  // still has a geotransform.
  mapping_ = fit_ && fit_->maxResidualPixels < 1e-6 ? Mapping::kAffine : Mapping::kProjective;
}

std::optional<GeoPoint> Georeference::ToGeoContinuous(PixelPoint pixel, std::string *why) const {
  const auto refuse = [why](const char *reason) -> std::optional<GeoPoint> {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  if (!std::isfinite(pixel.x) || !std::isfinite(pixel.y)) return refuse("not a finite number");
  double u = 0, v = 0;
  // The point must be normalised exactly as Build normalised the corners, and the result scaled
  // back the same way, since forward_ knows only those units.
  if (!Apply(forward_, (pixel.x - pixelOrigin_.x) / pixelScale_,
             (pixel.y - pixelOrigin_.y) / pixelScale_, &u, &v)) {
    return refuse("too far from the chart: beyond the mapping's horizon");
  }
  // GeoPoint lists latitude first, but the map's first output u is longitude, hence v before u.
  GeoPoint geo{geoOrigin_.latitude + v * geoScale_, geoOrigin_.longitude + u * geoScale_};
  if (!std::isfinite(geo.latitude) || !std::isfinite(geo.longitude)) {
    return refuse("too far from the chart: beyond the mapping's horizon");
  }
  if (std::fabs(geo.latitude) > 90 + kPoleSlack) return refuse("maps beyond the poles");
  // Brings a value inside the slack, such as 90.0000000005, back to 90, so callers never receive a
  // latitude past a pole.
  geo.latitude = std::clamp(geo.latitude, -90.0, 90.0);
  return geo;
}

std::optional<GeoPoint> Georeference::ToGeo(PixelPoint pixel, std::string *why) const {
  std::optional<GeoPoint> geo = ToGeoContinuous(pixel, why);
  if (geo) geo->longitude = NormalLongitude(geo->longitude);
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
  const double nearest = LongitudeNear(geo.longitude, middleLongitude_);
  std::optional<PixelPoint> found;
  // The order matters: the nearest turn wins if it falls inside the image, and the others are
  // tried only when it does not. If 360 degrees cover x from 0 to 3600 starting at -180, longitude
  // 180 lands on 3600, just outside, and the turn of -360 brings it to 0.
  for (const double turn : {0.0, -360.0, 360.0}) {
    double x = 0, y = 0;
    if (!Apply(inverse_, (nearest + turn - geoOrigin_.longitude) / geoScale_,
               (geo.latitude - geoOrigin_.latitude) / geoScale_, &x, &y)) {
      continue;
    }
    const PixelPoint pixel{pixelOrigin_.x + x * pixelScale_, pixelOrigin_.y + y * pixelScale_};
    if (!std::isfinite(pixel.x) || !std::isfinite(pixel.y)) continue;
    if (InsideImage(pixel)) return pixel;
    // Outside the image only the nearest turn is kept as an answer, so a place off the chart gets
    // the pixel on its closer side.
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
  // Tested for all four together, because a single 0 beside other margins is a real margin: left =
  // 0 then gives 0.5, the centre of the first column, not the outer edge 0.
  const bool none = insets_[0] == 0 && insets_[1] == 0 && insets_[2] == 0 && insets_[3] == 0;
  double left = 0, top = 0, right = width, bottom = height;
  if (!none) {
    // The half moves from a column's left edge to its centre. With width 1000 and margins of 10,
    // left is 10.5 and right is 1000 - 10 + 0.5 = 990.5.
    left = std::clamp(margin(SDK_INSET_LEFT) + 0.5, 0.0, width);
    top = std::clamp(margin(SDK_INSET_TOP) + 0.5, 0.0, height);
    right = std::clamp(width - margin(SDK_INSET_RIGHT) + 0.5, 0.0, width);
    bottom = std::clamp(height - margin(SDK_INSET_BOTTOM) + 0.5, 0.0, height);
  }
  // Also refuses an image of no width or height. InsideNeatline depends on the order below, with
  // the top-left at index 0 and the bottom-right at index 2.
  if (!(right > left) || !(bottom > top)) return std::nullopt;
  return PixelRing{{{left, top}, {left, bottom}, {right, bottom}, {right, top}}};
}

std::optional<GeoRing> Georeference::NeatlineGeo() const {
  const std::optional<PixelRing> pixels = NeatlinePixels();
  if (!pixels) return std::nullopt;
  GeoRing ring{};
  for (size_t k = 0; k < 4; ++k) {
    // Continuous longitudes keep the ring in one piece for NeatlineBox. One vertex without a place
    // voids the whole ring.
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
  // A whole turn has to be caught before normalising, which would fold both ends onto nearly the
  // same longitude and leave a sliver instead of the globe.
  if (east - west >= 360) {
    box.west = -180;
    box.east = 180;
    return box;
  }
  box.west = NormalLongitude(west);
  box.east = NormalLongitude(east);
  // A ring from 170 to 190 normalises to west = 170 and east = -170, so east below west marks the
  // crossing.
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
  // The far edges are excluded, since x = width belongs to no column. ToPixel relies on this when
  // it picks a turn.
  return pixel.x >= 0 && pixel.x < static_cast<double>(width_) && pixel.y >= 0 &&
         pixel.y < static_cast<double>(height_);
}

std::optional<TileAddress> TileAddressOf(const Chart &chart, PixelPoint pixel) {
  const ChartInfo &info = chart.info();
  // Negated so that a NaN fails here too; converting one to uint32_t below would be undefined. The
  // tile sizes are tested because they are divisors.
  if (!(pixel.x >= 0 && pixel.x < static_cast<double>(info.imageWidth) && pixel.y >= 0 &&
        pixel.y < static_cast<double>(info.imageHeight)) ||
      info.tileWidth == 0 || info.tileHeight == 0) {
    return std::nullopt;
  }
  const auto column = static_cast<uint32_t>(pixel.x);  // in range: checked above
  const auto row = static_cast<uint32_t>(pixel.y);
  TileAddress address;
  // Quotient and remainder split the pixel: with tiles of 256 x 256, pixel (700.4, 130) is column
  // 2, row 0, x = 188, y = 130.
  address.column = static_cast<int32_t>(column / info.tileWidth);
  address.row = static_cast<int32_t>(row / info.tileHeight);
  address.x = column % info.tileWidth;
  address.y = row % info.tileHeight;
  // A refusal by the chart becomes nullopt, so callers handle it like a point outside the image.
  try {
    address.number = chart.TileNumber(address.column, address.row);
  } catch (const HostError &) {
    return std::nullopt;
  }
  return address;
}

}  // namespace tilechart::host
