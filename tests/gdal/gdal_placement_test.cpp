// Where GDAL's own tools put the pixels of a chart whose corners are no
// affine picture of each other, against the host library's mapping.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "gdal_test_support.h"
#include "host/georeference.h"

namespace tilechart::test::gdal {
namespace {

namespace th = tilechart::host;

constexpr uint32_t kWidth = 1080, kHeight = 830;

// A trapezoid with a 40-pixel collar, as a conic projection gives: the
// four-corner plane misses its interior by tens of pixels.
Corners TrapezoidCorners() {
  return {Corner{70, 0, 40, 40}, Corner{55, 2, 789, 40}, Corner{70, 20, 40, 1039},
          Corner{55, 18, 789, 1039}};
}

// Each pixel's value names its column and row modulo 16.
std::vector<uint8_t> PositionImage() {
  std::vector<uint8_t> pixels(size_t{kWidth} * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      pixels[size_t{y} * kWidth + x] = static_cast<uint8_t>(x % 16 + 16 * (y % 16));
    }
  }
  return pixels;
}

th::Georeference Mapping(const Corners &corners) {
  th::CornerTies ties{};
  for (size_t i = 0; i < 4; ++i) {
    ties[i] = {{corners[i].column + 0.5, corners[i].row + 0.5},
               {corners[i].latitude, corners[i].longitude}};
  }
  return th::Georeference(ties, kWidth, kHeight);
}

std::string TrapezoidChart() {
  ChartPlan plan;
  plan.width = kWidth;
  plan.height = kHeight;
  plan.tileWidth = 256;
  plan.tileHeight = 240;
  plan.corners = TrapezoidCorners();
  plan.pixels = PositionImage();
  return WriteScratch("trapezoid.chart", Builder(plan).Build());
}

// The distance in pixels between `pixel` and where the mapping puts a
// longitude and latitude.
double MissPixels(const th::Georeference &mapping, th::PixelPoint pixel, double longitude,
                  double latitude) {
  const auto back = mapping.ToPixel({latitude, longitude});
  if (!back) return 1e9;
  return std::hypot(back->x - pixel.x, back->y - pixel.y);
}

// gdaltransform, both ways, over a 21 x 21 grid of the whole image (collar
// and edges included).
TEST(TileChartPlacement, GdalTransformFollowsTheProjectiveMapping) {
  const std::string chart = TrapezoidChart();
  const th::Georeference mapping = Mapping(TrapezoidCorners());
  std::vector<th::PixelPoint> grid;
  std::ostringstream pixels, places;
  places.precision(17);
  for (int j = 0; j <= 20; ++j) {
    for (int i = 0; i <= 20; ++i) {
      const th::PixelPoint p{kWidth * i / 20.0, kHeight * j / 20.0};
      grid.push_back(p);
      pixels << p.x << ' ' << p.y << '\n';
      const auto geo = mapping.ToGeo(p);
      ASSERT_TRUE(geo);
      places << geo->longitude << ' ' << geo->latitude << '\n';
    }
  }
  const std::string pixelText = pixels.str(), placeText = places.str();
  const std::string pixelFile =
      WriteScratch("trapezoid-pixels.txt", {pixelText.begin(), pixelText.end()});
  const std::string placeFile =
      WriteScratch("trapezoid-places.txt", {placeText.begin(), placeText.end()});

  const CommandResult forward =
      RunCommand(kGdalTransform + " " + Quote(chart) + " < " + Quote(pixelFile));
  const CommandResult inverse =
      RunCommand(kGdalTransform + " -i " + Quote(chart) + " < " + Quote(placeFile));
  ASSERT_EQ(forward.exitCode, 0) << forward.output;
  ASSERT_EQ(inverse.exitCode, 0) << inverse.output;
  std::istringstream f(forward.output), b(inverse.output);
  double worstForward = 0, worstInverse = 0;
  for (const th::PixelPoint &p : grid) {
    double lon = 0, lat = 0, z = 0, x = 0, y = 0;
    ASSERT_TRUE(f >> lon >> lat >> z) << forward.output;
    ASSERT_TRUE(b >> x >> y >> z) << inverse.output;
    worstForward = std::max(worstForward, MissPixels(mapping, p, lon, lat));
    worstInverse = std::max(worstInverse, std::hypot(x - p.x, y - p.y));
  }
  EXPECT_LT(worstForward, 0.5);
  EXPECT_LT(worstInverse, 0.01);
}

// gdalwarp with nearest resampling: every output pixel inside the charted
// area holds a source pixel within half a pixel (plus the half pixel of
// nearest sampling) of where the mapping puts the output pixel's centre.
TEST(TileChartPlacement, GdalWarpOutputFollowsTheProjectiveMapping) {
  const std::string chart = TrapezoidChart();
  const th::Georeference mapping = Mapping(TrapezoidCorners());
  const std::string warped = ScratchPath("trapezoid-warped.tif");
  std::filesystem::remove(warped);
  ExpectClean(RunCommand(kGdalWarp + " -q -oo RGBA=NO -r near -t_srs EPSG:4326 -tr 0.01 0.01 " +
                         Quote(chart) + " " + Quote(warped)),
              "gdalwarp");
  GDALDatasetUniquePtr out(GDALDataset::Open(warped.c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(out);
  double t[6] = {};
  ASSERT_EQ(out->GetGeoTransform(t), CE_None);
  const int w = out->GetRasterXSize(), h = out->GetRasterYSize();
  std::vector<uint8_t> values(static_cast<size_t>(w) * static_cast<size_t>(h));
  ASSERT_EQ(
      out->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, values.data(), w, h, GDT_Byte, 0, 0),
      CE_None);
  int checked = 0;
  double worst = 0;
  for (int row = 0; row < h; row += 7) {
    for (int column = 0; column < w; column += 7) {
      const double lon = t[0] + (column + 0.5) * t[1], lat = t[3] + (row + 0.5) * t[5];
      const auto p = mapping.ToPixel({lat, lon});
      if (!p || p->x < 42 || p->x > 1038 || p->y < 42 || p->y > 788) continue;
      const uint8_t v = values[static_cast<size_t>(row) * w + column];
      // The source pixel with the value's column and row modulo 16 nearest
      // the exact point.
      const double x = std::round((p->x - 0.5 - v % 16) / 16) * 16 + v % 16 + 0.5;
      const double y = std::round((p->y - 0.5 - v / 16) / 16) * 16 + v / 16 + 0.5;
      worst = std::max(worst, std::max(std::fabs(x - p->x), std::fabs(y - p->y)));
      ++checked;
    }
  }
  EXPECT_GT(checked, 1000);
  EXPECT_LE(worst, 1.0);  // nearest sampling's half pixel and the goal's half pixel
}

}  // namespace
}  // namespace tilechart::test::gdal
