// The driver's georeference arithmetic: tie points, the affine fit and the
// charted area's outline.
#include "gdal/chart_georeference.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace tilechart::gdal {
namespace {

// Builds a chart whose four corners lie exactly on the map `t`, in the order top left, bottom
// left, top right, bottom right. Width and height must be at least 1, as the unsigned `width - 1`
// would wrap at 0.
ChartInfo InfoWithCorners(uint32_t width, uint32_t height, const Affine &t,
                          std::array<double, 2> bottomRightShift = {0, 0}) {
  ChartInfo info{};
  info.imageWidth = width;
  info.imageHeight = height;
  const uint32_t columns[4] = {0, 0, width - 1, width - 1};
  const uint32_t rows[4] = {0, height - 1, 0, height - 1};
  for (int i = 0; i < 4; ++i) {
    info.cornerPixels[i] = {columns[i], rows[i]};
    // The map is taken at pixel centres, as CornerTiePoints does. For 300 x 200 pixels from -106
    // in steps of 0.005, the last column has p = 299.5 and longitude -104.5025.
    const double p = columns[i] + 0.5, l = rows[i] + 0.5;
    info.cornerDegrees[i].longitude = t[0] + t[1] * p + t[2] * l;
    info.cornerDegrees[i].latitude = t[3] + t[4] * p + t[5] * l;
  }
  // Moving one corner after the fact leaves four points that no affine map meets exactly.
  info.cornerDegrees[3].longitude += bottomRightShift[0];
  info.cornerDegrees[3].latitude += bottomRightShift[1];
  return info;
}

TEST(CornerTiePoints, AreAtTheCornerPixelCentres) {
  ChartInfo info{};
  info.cornerPixels[2] = {980, 12};
  // The braces give latitude first, while a tie point names longitude and latitude separately;
  // swapping them would show in the checks below.
  info.cornerDegrees[2] = {40.5, -105.25};
  const auto points = CornerTiePoints(info);
  EXPECT_DOUBLE_EQ(points[2].pixel, 980.5);
  EXPECT_DOUBLE_EQ(points[2].line, 12.5);
  EXPECT_DOUBLE_EQ(points[2].longitude, -105.25);
  EXPECT_DOUBLE_EQ(points[2].latitude, 40.5);
}

TEST(FitAffine, RecoversExactMapsAndMeasuresTheMisfit) {
  struct Case {
    const char *name;
    Affine transform;
    std::array<double, 2> shift;  // of the bottom-right corner, in degrees
    double residual;              // expected largest residual in pixels
  };
  const Case cases[] = {
      {"north-up", {-106, 0.005, 0, 41, 0, -0.005}, {0, 0}, 0},
      {"rotated and sheared", {10, 0.004, 0.0009, -20, 0.0007, -0.005}, {0, 0}, 0},
      // One corner off by d pixels: the best fit leaves about d/4 at every
      // corner (measured in the fitted map's pixels, a little larger).
      {"one corner two pixels east", {-106, 0.005, 0, 41, 0, -0.005}, {0.010, 0}, 0.5},
      {"one corner one pixel south", {-106, 0.005, 0, 41, 0, -0.004}, {0, -0.004}, 0.25},
  };
  for (const Case &c : cases) {
    const auto fit = FitAffine(CornerTiePoints(InfoWithCorners(300, 200, c.transform, c.shift)));
    ASSERT_TRUE(fit) << c.name;
    // A shift of 0.010 degrees at 0.005 degrees a pixel is d = 2 pixels, hence 0.5. The margin of
    // one percent allows for the scale of the fitted map, and 1e-9 for rounding when the residual
    // is 0.
    EXPECT_NEAR(fit->maxResidualPixels, c.residual, c.residual * 0.01 + 1e-9) << c.name;
    // With a shifted corner the best fit is a different map from the one given, so its terms are
    // compared only for exact corners.
    if (c.residual == 0) {
      for (size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(fit->transform[i], c.transform[i], 1e-12) << c.name << " term " << i;
      }
    }
  }
}

// Pixel and line are equal at each corner, so countless affine maps fit them without any error. A
// small residual is therefore no proof of a usable fit, and FitAffine must return nothing.
TEST(FitAffine, RefusesCornersOnOneLine) {
  ChartInfo info{};
  for (int i = 0; i < 4; ++i) {
    info.cornerPixels[i] = {static_cast<uint32_t>(i * 10), static_cast<uint32_t>(i * 10)};
    info.cornerDegrees[i] = {40.0 + i, -100.0 + i};
  }
  EXPECT_FALSE(FitAffine(CornerTiePoints(info)));
  ChartInfo same{};  // all four corners at one place
  EXPECT_FALSE(FitAffine(CornerTiePoints(same)));
}

TEST(NeatlinePixels, FollowTheMargins) {
  struct Case {
    const char *name;
    std::array<uint32_t, 4> insets;  // left, top, right, bottom
    bool present;
    std::array<double, 4> edges;  // left, top, right, bottom in pixel/line
  };
  const Case cases[] = {
      {"no margins: the whole image", {0, 0, 0, 0}, true, {0, 0, 1000, 800}},
      {"margins from corners", {20, 10, 20, 10}, true, {20.5, 10.5, 980.5, 790.5}},
      // Corners on the first and last pixels: the outline through their centres.
      {"corners on the edge pixels", {0, 0, 1, 1}, true, {0.5, 0.5, 999.5, 799.5}},
      {"a corner beyond the edge is clamped", {0, 0, 0xFFFFFFFFu, 0}, true, {0.5, 0.5, 1000, 800}},
      {"margins that leave nothing", {600, 0, 500, 0}, false, {}},
  };
  ChartInfo info{};
  info.imageWidth = 1000;
  info.imageHeight = 800;
  for (const Case &c : cases) {
    // `info` is shared by the cases, so all four insets are set anew each time.
    for (int i = 0; i < 4; ++i) info.insets[i] = c.insets[static_cast<size_t>(i)];
    const auto ring = NeatlinePixels(info);
    ASSERT_EQ(ring.has_value(), c.present) << c.name;
    if (!ring) continue;
    const auto [left, top, right, bottom] = c.edges;
    // The ring runs top left, bottom left, bottom right, top right and is not closed. Exact
    // comparison works because halves have an exact binary form.
    const std::array<std::array<double, 2>, 4> expected{
        {{left, top}, {left, bottom}, {right, bottom}, {right, top}}};
    EXPECT_EQ(*ring, expected) << c.name;
  }
}

TEST(NeatlineWkt, MapsTheOutlineAndClosesTheRing) {
  ChartInfo info{};
  info.imageWidth = 100;
  info.imageHeight = 50;
  const Affine t = {-106, 0.01, 0, 41, 0, -0.02};
  const auto wkt = NeatlineWkt(info, t);
  ASSERT_TRUE(wkt);
  // Without insets the outline is the image's outer edge, not the pixel centres: 100 columns of
  // 0.01 reach -105 and 50 lines of 0.02 reach 40. The first point is repeated at the end, as WKT
  // requires of a ring.
  EXPECT_EQ(*wkt, "POLYGON ((-106 41,-106 40,-105 40,-105 41,-106 41))");
}

}  // namespace
}  // namespace tilechart::gdal
