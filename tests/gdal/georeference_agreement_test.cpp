// The host library's georeference agrees with GDAL's own GCP transformer
// (order 1, a least-squares affine fit through the four corners) on charts
// whose corners are an affine picture of each other, both ways, inside and
// outside the image; across the antimeridian when GDAL is given the
// corners' continuous longitudes.
#include <gdal_alg.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "host/georeference.h"

namespace {

using tilechart::host::Affine;
using tilechart::host::CornerTies;
using tilechart::host::Georeference;
using tilechart::host::PixelCentre;

CornerTies AffineTies(uint32_t width, uint32_t height, const Affine &t) {
  const uint32_t columns[4] = {0, 0, width - 1, width - 1};
  const uint32_t rows[4] = {0, height - 1, 0, height - 1};
  CornerTies ties{};
  for (size_t i = 0; i < 4; ++i) {
    ties[i].pixel = PixelCentre(columns[i], rows[i]);
    const double x = ties[i].pixel.x, y = ties[i].pixel.y;
    // Longitudes as a user gives them: within -180..180.
    ties[i].geo = {t[3] + t[4] * x + t[5] * y, std::remainder(t[0] + t[1] * x + t[2] * y, 360.0)};
  }
  return ties;
}

TEST(GeoreferenceAgreesWithGdal, OnAffineCharts) {
  struct Case {
    const char *name;
    uint32_t width, height;
    Affine transform;
  } cases[] = {
      {"north-up", 300, 200, {-106, 0.005, 0, 41, 0, -0.005}},
      {"rotated and sheared", 500, 350, {10, 0.004, 0.0009, -20, 0.0007, -0.005}},
      {"world map", 3600, 1800, {-180, 0.1, 0, 90, 0, -0.1}},
      {"across the antimeridian", 400, 200, {170, 0.05, 0, 10, 0, -0.05}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Georeference geo(AffineTies(c.width, c.height, c.transform), c.width, c.height);
    std::vector<GDAL_GCP> gcps(4);
    for (size_t i = 0; i < 4; ++i) {
      const auto &corner = geo.corners()[i];
      gcps[i] = GDAL_GCP{};
      gcps[i].dfGCPPixel = corner.pixel.x;
      gcps[i].dfGCPLine = corner.pixel.y;
      gcps[i].dfGCPX = corner.geo.longitude;
      gcps[i].dfGCPY = corner.geo.latitude;
    }
    double middle = 0;
    for (const auto &corner : geo.corners()) middle += corner.geo.longitude / 4;
    void *gdal = GDALCreateGCPTransformer(4, gcps.data(), 1, FALSE);
    ASSERT_NE(gdal, nullptr);
    for (int i = 0; i <= 8; ++i) {
      for (int j = 0; j <= 8; ++j) {
        const double px = (i / 4.0 - 0.5) * c.width, py = (j / 4.0 - 0.5) * c.height;
        double x = px, y = py, z = 0;
        int ok = 0;
        ASSERT_TRUE(GDALGCPTransform(gdal, FALSE, 1, &x, &y, &z, &ok) && ok);
        const auto place = geo.ToGeoContinuous({px, py});
        if (std::fabs(y) > 90) {  // off the globe: no place for us
          EXPECT_FALSE(place) << px << ", " << py;
          continue;
        }
        ASSERT_TRUE(place) << px << ", " << py;
        EXPECT_NEAR(place->longitude, x, 1e-9) << px << ", " << py;
        EXPECT_NEAR(place->latitude, y, 1e-9) << px << ", " << py;
        // GDAL's way back from the same place, against ours; a place a
        // turn of the globe away from the chart is taken as the one on it.
        if (std::fabs(place->longitude - middle) >= 180) continue;
        z = 0;
        ASSERT_TRUE(GDALGCPTransform(gdal, TRUE, 1, &x, &y, &z, &ok) && ok);
        const auto pixel = geo.ToPixel(*place);
        ASSERT_TRUE(pixel);
        EXPECT_NEAR(pixel->x, x, 1e-6) << px << ", " << py;
        EXPECT_NEAR(pixel->y, y, 1e-6) << px << ", " << py;
      }
    }
    GDALDestroyGCPTransformer(gdal);
  }
}

}  // namespace
