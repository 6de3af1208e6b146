// Sources in other projections copied to charts: measured against their own
// georeference, warped to latitude and longitude where four corners would
// misplace them, kept as they are with WARP=NO (and a warning); a source
// around a pole refused as one.
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gdal_test_support.h"

namespace tilechart::test::gdal {
namespace {

// A palette GeoTIFF whose pixels name their column and row modulo 16.
std::string PositionGeoTiff(const std::string &name, int width, int height, int epsg,
                            const std::array<double, 6> &t) {
  const std::string path = ScratchPath(name);
  GDALDriver *gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  GDALDatasetUniquePtr out(gtiff->Create(path.c_str(), width, height, 1, GDT_Byte, nullptr));
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(x % 16 + 16 * (y % 16));
    }
  }
  EXPECT_EQ(out->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, width, height, pixels.data(), width,
                                            height, GDT_Byte, 0, 0),
            CE_None);
  GDALColorTable table;
  for (int i = 0; i < 256; ++i) {
    const GDALColorEntry entry{static_cast<short>(i), static_cast<short>(255 - i),
                               static_cast<short>((i * 7) % 256), 255};
    table.SetColorEntry(i, &entry);
  }
  out->GetRasterBand(1)->SetColorTable(&table);
  double transform[6];
  std::copy(t.begin(), t.end(), transform);
  out->SetGeoTransform(transform);
  OGRSpatialReference srs;
  srs.importFromEPSG(epsg);
  out->SetSpatialRef(&srs);
  return path;
}

// The largest miss, in source pixels, between where the chart puts each of
// a grid of its pixels and the source pixel the chart holds there (its
// value names the source column and row modulo 16), beyond the half pixel
// of nearest sampling.
double WorstMissPixels(const std::string &chart, const std::string &source) {
  const char *const palette[] = {"RGBA=NO", nullptr};
  GDALDatasetUniquePtr c(GDALDataset::Open(chart.c_str(), GDAL_OF_RASTER, nullptr, palette));
  GDALDatasetUniquePtr s(GDALDataset::Open(source.c_str(), GDAL_OF_RASTER));
  if (!c || !s) return 1e9;
  void *toSource = GDALCreateGenImgProjTransformer2(GDALDataset::ToHandle(c.get()),
                                                    GDALDataset::ToHandle(s.get()), nullptr);
  if (toSource == nullptr) return 1e9;
  const int w = c->GetRasterXSize(), h = c->GetRasterYSize();
  std::vector<uint8_t> values(static_cast<size_t>(w) * static_cast<size_t>(h));
  if (c->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, values.data(), w, h, GDT_Byte, 0, 0) !=
      CE_None) {
    return 1e9;
  }
  double worst = 0;
  for (int row = 3; row < h - 3; row += 5) {
    for (int column = 3; column < w - 3; column += 5) {
      double x = column + 0.5, y = row + 0.5, z = 0;
      int ok = 0;
      GDALGenImgProjTransform(toSource, FALSE, 1, &x, &y, &z, &ok);
      if (!ok || x < 2 || y < 2 || x > s->GetRasterXSize() - 2 || y > s->GetRasterYSize() - 2) {
        continue;  // outside the source: the warp's fill
      }
      const uint8_t v = values[static_cast<size_t>(row) * w + column];
      const double sx = std::round((x - 0.5 - v % 16) / 16) * 16 + v % 16 + 0.5;
      const double sy = std::round((y - 0.5 - v / 16) / 16) * 16 + v / 16 + 0.5;
      worst = std::max(worst, std::max(std::fabs(sx - x), std::fabs(sy - y)));
    }
  }
  GDALDestroyGenImgProjTransformer(toSource);
  return worst;
}

struct Projected {
  const char *name;
  int epsg;
  std::array<double, 6> geotransform;
};

// UTM 33N, 200 km at 500 m; Web Mercator, 800 km at 2 km: four corners
// would miss their interiors by pixels.
const Projected kProjected[] = {
    {"utm", 32633, {400000, 500, 0, 5600000, 0, -500}},
    {"mercator", 3857, {1000000, 2000, 0, 7000000, 0, -2000}},
};

TEST(TileChartSourceProjection, IsWarpedWhereFourCornersWouldMisplaceIt) {
  for (const Projected &p : kProjected) {
    const std::string tif = PositionGeoTiff(std::string("projected-") + p.name + ".tif", 400, 400,
                                            p.epsg, p.geotransform);
    const std::string warped = ScratchPath(std::string("projected-") + p.name + ".chart");
    const std::string kept = ScratchPath(std::string("projected-") + p.name + "-nowarp.chart");
    std::filesystem::remove(warped);
    std::filesystem::remove(kept);
    const CommandResult byDefault =
        RunCommand(kGdalTranslate + " -q -of TileChart " + Quote(tif) + " " + Quote(warped));
    EXPECT_EQ(byDefault.exitCode, 0) << p.name << ": " << byDefault.output;
    EXPECT_NE(byDefault.output.find("warped to WGS 84 latitude and longitude"), std::string::npos)
        << p.name << ": " << byDefault.output;
    const CommandResult noWarp = RunCommand(kGdalTranslate + " -q -of TileChart -co WARP=NO " +
                                            Quote(tif) + " " + Quote(kept));
    EXPECT_EQ(noWarp.exitCode, 0) << p.name << ": " << noWarp.output;
    EXPECT_NE(noWarp.output.find("misplace the rest of it by up to"), std::string::npos)
        << p.name << ": " << noWarp.output;

    // The warped chart holds every source pixel where its mapping says;
    // the four-corner chart misses by pixels.
    EXPECT_LE(WorstMissPixels(warped, tif), 1.0) << p.name;
    EXPECT_GT(WorstMissPixels(kept, tif), 3.0) << p.name;
    GDALDatasetUniquePtr chart(GDALDataset::Open(warped.c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(chart) << p.name;
    // The resolution kept: about as many pixels as the source.
    const double pixels = static_cast<double>(chart->GetRasterXSize()) * chart->GetRasterYSize();
    EXPECT_NEAR(pixels / (400.0 * 400.0), 1.0, 0.35) << p.name;
  }
}

// A source whose grid is latitude and longitude is copied as it is.
TEST(TileChartSourceProjection, GeographicSourceIsNotWarped) {
  const std::string tif =
      PositionGeoTiff("projected-geographic.tif", 200, 100, 4326, {-106, 0.01, 0, 41, 0, -0.01});
  const std::string chart = ScratchPath("projected-geographic.chart");
  std::filesystem::remove(chart);
  ExpectClean(RunCommand(kGdalTranslate + " -q -of TileChart " + Quote(tif) + " " + Quote(chart)),
              "geographic source");
  EXPECT_EQ(ReadBand(chart), ReadBand(tif));
}

}  // namespace
}  // namespace tilechart::test::gdal
