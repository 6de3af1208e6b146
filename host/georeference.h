// Latitude/longitude <-> pixel for a chart, from its four corners alone.
//
// Pixel coordinates are continuous: (0, 0) is the outer top-left edge of the
// image, x grows to the right and y downwards, and the pixel in column c and
// row r covers [c, c + 1) x [r, r + 1). A chart corner ties the centre of its
// corner pixel, (c + 0.5, r + 0.5), to a latitude and longitude (this is how
// `tilechart make` writes them, and the same pixel/line convention GDAL
// uses).
//
// The mapping is the plane projective map (homography) that takes the four
// corner pixels exactly onto the four corners' longitude/latitude. Why
// projective: it is exact at four arbitrary corners (a north-up, a rotated
// and a trapezoid chart, as a conic projection gives, alike), it is the
// affine map itself whenever the corners are an affine picture of each
// other, straight lines stay straight (so the neatline's outline and its
// bounding box follow from its four vertices), and its inverse is the
// inverse matrix: closed-form, no iteration. A bilinear map is also exact at
// the corners, but its inverse needs a quadratic with two roots to choose
// from.
//
// Longitudes are continuous over the chart, read the way round the globe
// that keeps the chart's handedness (CornerLongitudes below): a chart from
// 170E to 170W spans 20 degrees across the antimeridian, one from 100W to
// 100E spans 200. Points handed out are normalised by NormalLongitude
// (host/longitude.h); longitudes handed in may be any equivalent (190 is
// -170), the one nearest the chart is used. Polygons and the affine
// transform keep the continuous longitudes (they may pass 180).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/tilechart_host.h"
#include "tilechart/tilechart.h"

namespace tilechart::host {

struct PixelPoint {
  double x = 0;  // from the image's left edge, in pixels
  double y = 0;  // from the image's top edge, in pixels
};

struct GeoPoint {
  double latitude = 0;   // degrees, positive north
  double longitude = 0;  // degrees, positive east
};

// One corner: the centre of its pixel and where it lies on the globe.
struct CornerTie {
  PixelPoint pixel;
  GeoPoint geo;
};
// In the chart's corner order: top-left, bottom-left, top-right,
// bottom-right.
using CornerTies = std::array<CornerTie, 4>;

// "top-left", "bottom-left", "top-right", "bottom-right" for corners 0 to 3;
// "corner" for any other number.
const char *CornerName(std::size_t corner);

// The centre of the pixel in `column` and `row`.
PixelPoint PixelCentre(uint32_t column, uint32_t row);

// The chart's corners as ties: each corner pixel's centre and its latitude
// and longitude as the module reports them.
CornerTies CornerTiesOf(const ChartInfo &info);

// How the corners' longitudes are read.
//
// A chart stores each corner's longitude in [-180, 180], so the way round
// the globe is not written down: of the two ways, the chart is the one that
// keeps its handedness (on a north-up chart, east to the right of west),
// however wide, because a chart is never a mirror image. The cases, for a
// north-up chart's left and right corner longitudes and a few others:
//
//   corners given                       read as
//   left -100, right 100                200 degrees eastwards
//   left 170, right -170                20 degrees across the antimeridian
//   left -179.9, right 179.9            359.8 degrees, a world map
//   left 20.3, right 19.7               359.4 degrees, a world from 20E
//   left 10, right -10 (east on left)   340 degrees eastwards, no mirror
//   north and south swapped             turned half round (south up),
//                                       the long way, no mirror
//   all on one meridian                 refused: on one line
//   two corners at one place/pixel      refused: repeated
//   outline crossing itself either way  refused: crosses itself
//   a turned mirror image whose other   refused: it would cover more
//   reading covers over a whole turn    than the globe
//
// Of two readings that both keep the handedness (a rotated chart can have
// both), the one whose pixels are less stretched on the ground is taken.
enum class CornerLongitudes {
  // As a chart stores them: either way round, by the rule above. Every
  // reader of a chart (info, locate, the GDAL driver, the server) reads
  // corners this way, through Georeference.
  kEitherWayRound,
  // Already continuous over the chart (a geotransform's corners, the
  // eastward span --bounds names): taken as they stand, so a mirror image
  // is refused as flipped.
  kContinuous,
};

// Why these corners cannot georeference a chart, as one sentence naming the
// corners concerned; empty when they can. Refused: a value that is not a
// finite number, a latitude beyond the poles, two corners on one pixel or
// one place (the four identical included), corners all on one line, corner
// pixels that do not make a convex quadrilateral in their order (top-left,
// bottom-left, top-right, bottom-right), and places that cannot follow the
// pixels' outline in the same turning order (an outline crossing itself,
// or a mirror image whose other reading would cover more than a whole turn
// of longitude; with kContinuous any mirror image). Call it before writing
// a chart.
std::string CornerProblem(const CornerTies &corners,
                          CornerLongitudes longitudes = CornerLongitudes::kEitherWayRound);

// Thrown by Georeference for corners CornerProblem refuses; what() is
// CornerProblem's sentence. Its kind is kInput.
class GeoreferenceError : public Error {
 public:
  explicit GeoreferenceError(const std::string &sentence) : Error(ErrorKind::kInput, sentence) {}
};

// An affine map from pixel coordinates to longitude/latitude, in GDAL's
// geotransform order: longitude = t[0] + x t[1] + y t[2],
// latitude = t[3] + x t[4] + y t[5].
using Affine = std::array<double, 6>;

struct AffineFit {
  Affine transform{};
  // The largest distance, in pixels, between a corner's own pixel and where
  // the inverse of the fitted transform puts its longitude/latitude.
  double maxResidualPixels = 0;
};

// Corner residuals below this many pixels make the affine fit a chart's
// geotransform.
inline constexpr double kGeotransformTolerancePixels = 0.25;

// The least-squares affine fit through four corners (longitudes as given:
// pass continuous ones); nullopt when they do not span a plane.
std::optional<AffineFit> FitAffine(const CornerTies &corners);

// The mapping a Georeference uses: affine when the corners are an affine
// picture of each other within 1e-6 pixel, projective otherwise.
enum class Mapping { kAffine, kProjective };
// "affine" or "projective".
const char *MappingName(Mapping mapping);

// A latitude/longitude box. A box across the antimeridian has west > east
// (both in [-180, 180]); `crossesAntimeridian` says so.
struct GeoBox {
  double south = 0;
  double north = 0;
  double west = 0;
  double east = 0;
  bool crossesAntimeridian = false;
};

// The neatline: the charted area inside the image, from the margins, in
// the ring order top-left, bottom-left, bottom-right, top-right. The
// margins name the corner pixels of the charted area (left and top the
// first column and row inside it, width - right and height - bottom the
// last) and the outline runs through their centres, as the corners do,
// clamped to the image's outer edges. Four margins of 0 mean no margins:
// the outline is the image's outer edge.
using PixelRing = std::array<PixelPoint, 4>;
using GeoRing = std::array<GeoPoint, 4>;

// The georeference of one chart. Cheap to copy; no ties to the module.
class Georeference {
 public:
  // From the corners, image size and margins the module reports. Throws
  // GeoreferenceError (with CornerProblem's sentence) for corners that
  // cannot georeference a chart.
  explicit Georeference(const ChartInfo &info);
  // From corners alone, for an image of width x height pixels without
  // margins (as `make` knows a chart before writing it).
  Georeference(const CornerTies &corners, uint32_t width, uint32_t height);

  Mapping mapping() const noexcept { return mapping_; }
  // The corners with continuous longitudes (corner 0's as reported, the
  // others within 360 degrees of the way round the chart runs).
  const CornerTies &corners() const noexcept { return corners_; }

  // Pixel -> latitude/longitude, for any point inside or outside the image.
  // nullopt when the point has no place: it lies on or beyond the line the
  // projective map sends to infinity, it is not a finite number, or it
  // maps beyond a pole. `why`, when given, then receives a short reason.
  std::optional<GeoPoint> ToGeo(PixelPoint pixel, std::string *why = nullptr) const;
  // The same with the longitude continuous over the chart (not normalised;
  // it may pass 180), for outlines and for comparing with the corners.
  std::optional<GeoPoint> ToGeoContinuous(PixelPoint pixel, std::string *why = nullptr) const;
  // Latitude/longitude -> pixel. Any longitude is taken as the equivalent
  // nearest the chart's middle, or one turn from it where that one falls
  // inside the image and the nearest does not (the seam of a world map).
  // nullopt for a latitude beyond the poles, a value that is not a finite
  // number, or a place the projective map cannot bring back (beyond its
  // line at infinity); `why` as for ToGeo.
  std::optional<PixelPoint> ToPixel(GeoPoint geo, std::string *why = nullptr) const;

  // The least-squares affine fit through the corners (continuous
  // longitudes), with its largest residual; nullopt never happens for
  // corners a Georeference accepted, but is kept for safety.
  std::optional<AffineFit> affineFit() const { return fit_; }
  // The fit when its residual is below kGeotransformTolerancePixels: the
  // chart's geotransform. Longitudes may pass 180 across the antimeridian.
  std::optional<Affine> geotransform() const;

  // The neatline in pixels; nullopt when the margins leave no area.
  std::optional<PixelRing> NeatlinePixels() const;
  // The neatline on the globe, with continuous longitudes (a ring across
  // the antimeridian passes 180 rather than jumping); nullopt when the
  // margins leave no area or a vertex has no place.
  std::optional<GeoRing> NeatlineGeo() const;
  // The neatline's latitude/longitude box (its outline is straight under
  // the mapping, so the four vertices bound it).
  std::optional<GeoBox> NeatlineBox() const;

  // Whether a pixel point lies inside the neatline (edges included), and
  // inside the image ([0, width) x [0, height)).
  bool InsideNeatline(PixelPoint pixel) const;
  bool InsideImage(PixelPoint pixel) const;

  uint32_t width() const noexcept { return width_; }
  uint32_t height() const noexcept { return height_; }

  // Latitude/longitude -> pixel as one ratio of linear functions, for
  // hosts that publish the mapping in another form (GDAL's rational
  // polynomial coefficients): with u = (longitude - geoOrigin.longitude) /
  // geoScale and v = (latitude - geoOrigin.latitude) / geoScale,
  //   x = pixelOrigin.x + pixelScale (m0 u + m1 v + m2) / (m6 u + m7 v + m8)
  //   y = pixelOrigin.y + pixelScale (m3 u + m4 v + m5) / (m6 u + m7 v + m8)
  // (longitudes continuous over the chart).
  struct PixelRatio {
    GeoPoint geoOrigin;
    double geoScale = 1;
    PixelPoint pixelOrigin;
    double pixelScale = 1;
    std::array<double, 9> m{};
  };
  PixelRatio pixelRatio() const {
    return PixelRatio{geoOrigin_, geoScale_, pixelOrigin_, pixelScale_, inverse_};
  }

 private:
  void Build();

  CornerTies corners_{};
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::array<uint32_t, 4> insets_{};
  Mapping mapping_ = Mapping::kProjective;
  std::optional<AffineFit> fit_;
  // Normalised coordinates: pixel (x - pixelOrigin) * pixelScale, geo
  // (lon - geoOrigin.lon, lat - geoOrigin.lat) * geoScale; the homography and
  // its inverse work on those, which keeps them well conditioned.
  PixelPoint pixelOrigin_{};
  double pixelScale_ = 1;
  GeoPoint geoOrigin_{};
  double geoScale_ = 1;
  std::array<double, 9> forward_{};  // normalised pixel -> normalised geo
  std::array<double, 9> inverse_{};  // normalised geo -> normalised pixel
  double middleLongitude_ = 0;       // continuous, for choosing among equivalents
};

// Where a pixel lies in the tile grid.
struct TileAddress {
  int32_t column = 0;  // tile column from the left
  int32_t row = 0;     // tile row from the top
  int32_t number = 0;  // the module's tile number (GetTileNumber)
  uint32_t x = 0;      // pixel inside the tile, from its left edge
  uint32_t y = 0;      // pixel inside the tile, from its top edge
};

// The tile holding a pixel point of the chart's image; nullopt for a point
// outside the image (or a grid the module does not number there).
std::optional<TileAddress> TileAddressOf(const Chart &chart, PixelPoint pixel);

}  // namespace tilechart::host
