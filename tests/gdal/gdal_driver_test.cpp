// The TileChart GDAL driver as users meet it: gdalinfo, gdal_translate and
// gdalwarp on charts the writer made, and the driver opened in-process for
// its open options and metadata.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gdal_test_support.h"

namespace tilechart::test::gdal {
namespace {

namespace tw = tilechart::writer;
using nlohmann::json;

// 300 x 200 pixels in tiles of 64 x 48: the last column and row of tiles
// reach beyond the image.
ChartPlan BoundsChart(const Affine &t, uint32_t width = 300, uint32_t height = 200,
                      uint32_t tileWidth = 64, uint32_t tileHeight = 48) {
  // The corners are computed from the same transform that callers later compare against, so t is
  // the single source of truth for position. With the defaults, 5 x 5 tiles cover 320 x 240
  // pixels, leaving 20 columns and 40 rows of padding that must not show up in the output.
  ChartPlan plan;
  plan.width = width;
  plan.height = height;
  plan.tileWidth = tileWidth;
  plan.tileHeight = tileHeight;
  plan.corners = CornersThrough(t, width, height);
  plan.pixels = PatternImage(width, height);
  return plan;
}

// One and a half degrees over 300 columns and one degree over 200 rows both give 0.005 degrees per
// pixel. The terms are in GDAL's geotransform order: {-106, 0.005, 0, 41, 0, -0.005}. Charts of 64
// x 64 pixels built on it keep that pixel size and simply cover less ground.
const Affine kNorthUp = BoundsAffine(41.0, 40.0, -106.0, -104.5, 300, 200);
// Rotated and sheared: every term of the geotransform is in use.
const Affine kRotated = {-106.0, 0.004, 0.0009, 41.0, 0.0007, -0.005};

// Goes through the command line, so the plugin is loaded by a separate process just as a user's
// would be. extra is pasted in unquoted and can therefore hold several options, while the path is
// quoted. The exit code uses EXPECT because ASSERT needs a function returning void.
json GdalInfoJson(const std::string &path, const std::string &extra = "") {
  const CommandResult result = RunCommand(kGdalInfo + " -json " + extra + " " + Quote(path));
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // With exceptions turned off, output that is not JSON gives a discarded value, which callers can
  // test with is_discarded() before they index into it.
  return json::parse(result.output, nullptr, false);
}

TEST(TileChartGdalInfo, ShowsSizeBlocksColoursAndCornersAsWritten) {
  const ChartPlan plan = BoundsChart(kNorthUp);
  const std::string path = WriteScratch("info.chart", Builder(plan).Build());
  const json info = GdalInfoJson(path);
  ASSERT_FALSE(info.is_discarded());

  EXPECT_EQ(info["driverShortName"], "TileChart");
  EXPECT_EQ(info["size"], json::array({300, 200}));
  ASSERT_EQ(info["bands"].size(), 1u);
  // info is const, so indexing does not create what is missing; the size assertion above has to
  // hold before element 0 is touched.
  const json &band = info["bands"][0];
  EXPECT_EQ(band["block"], json::array({64, 48}));
  EXPECT_EQ(band["type"], "Byte");
  EXPECT_EQ(band["colorInterpretation"], "Palette");
  const tw::Palette palette = DistinctPalette();
  ASSERT_EQ(band["colorTable"]["count"], 256);
  // The fourth component is expected to be 255, fully opaque, for every entry; the palette's own
  // fourth byte plays no part in the colour table.
  for (size_t i = 0; i < palette.size(); ++i) {
    const json expected = json::array({palette[i].red, palette[i].green, palette[i].blue, 255});
    ASSERT_EQ(band["colorTable"]["entries"][i], expected) << "entry " << i;
  }

  // A geotransform fits, so by default there are no GCPs; asked for, they
  // are the corners at the corner pixels' centres.
  EXPECT_FALSE(info.contains("gcps"));
  const json withGcps = GdalInfoJson(path, "-oo GCPS=YES");
  const json &gcps = withGcps["gcps"]["gcpList"];
  ASSERT_EQ(gcps.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const Corner &c = plan.corners[i];
    EXPECT_DOUBLE_EQ(gcps[i]["pixel"].get<double>(), c.column + 0.5) << "corner " << i;
    EXPECT_DOUBLE_EQ(gcps[i]["line"].get<double>(), c.row + 0.5) << "corner " << i;
    EXPECT_NEAR(gcps[i]["x"].get<double>(), c.longitude, 1e-9) << "corner " << i;
    EXPECT_NEAR(gcps[i]["y"].get<double>(), c.latitude, 1e-9) << "corner " << i;
  }
  EXPECT_NE(withGcps["gcps"]["coordinateSystem"]["wkt"].get<std::string>().find("WGS 84"),
            std::string::npos);

  // An exact rectangle: the geotransform is the image's bounds.
  ASSERT_TRUE(info.contains("geoTransform"));
  // Corners are stored at pixel centres while a geotransform starts at the outer edge of the first
  // pixel. Terms 0 and 3 therefore also check that the half-pixel shift has been undone: -106 and
  // 41, not -105.9975 and 40.9975.
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(info["geoTransform"][i].get<double>(), kNorthUp[i], 1e-9) << "term " << i;
  }
  const json &metadata = info["metadata"][""];
  EXPECT_EQ(metadata["DATUM_ASSUMED"], "WGS84");
  // gdalinfo writes metadata values as JSON strings, so the residual is parsed before it is
  // compared. A limit is used instead of zero because the fit is done in floating point.
  EXPECT_LT(std::stod(metadata["GEOTRANSFORM_MAX_RESIDUAL_PIXELS"].get<std::string>()), 1e-6);
  EXPECT_EQ(metadata["FORMAT_VERSION"], "10");
}

// Charts wider than half the globe, their corners stored each in -180..180:
// the driver reads them the way round that keeps the chart's handedness,
// as info and locate do, so the geotransform spans the chart's own width.
TEST(TileChartGdalInfo, WideChartsSpanTheirWholeWidth) {
  // The transforms are written with longitudes that run on past 180, so c.t holds the unwrapped
  // answer the driver has to recover from wrapped corners.
  const struct {
    const char *name;
    Affine t;
  } cases[] = {
      {"200 degrees", BoundsAffine(60.0, 40.0, -100.0, 100.0, 300, 200)},
      {"across the antimeridian, 200 degrees", BoundsAffine(60.0, 40.0, 80.0, 280.0, 300, 200)},
      {"a whole world from 20E", BoundsAffine(90.0, -90.0, 20.0, 380.0, 300, 200)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ChartPlan plan = BoundsChart(c.t);
    // Wrapping can put the right edge west of the left one. In the whole-world case a pixel is 1.2
    // degrees wide, so the left corners stay at 20.6 while the right ones go from 379.4 to 19.4;
    // read naively, the chart would be 1.2 degrees wide and mirrored.
    for (Corner &corner : plan.corners) {
      corner.longitude = std::remainder(corner.longitude, 360.0);  // as stored
    }
    // Each case rewrites the same scratch file. That works because the dataset below belongs to
    // the loop body and is closed before the next round writes.
    const std::string chart = WriteScratch("wide.chart", Builder(plan).Build());
    GDALDatasetUniquePtr dataset(GDALDataset::Open(chart.c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(dataset);
    double gt[6] = {};
    ASSERT_EQ(dataset->GetGeoTransform(gt), CE_None);
    // The left edge may come back a whole turn away; the width may not.
    EXPECT_NEAR(std::remainder(gt[0] - c.t[0], 360.0), 0, 1e-9);
    // Term 1 carries the width and its sign: a chart read the wrong way round would give another
    // pixel size or a negative one. Term 3, the top latitude, never wraps and so is compared
    // directly.
    for (size_t i = 1; i < 6; ++i) EXPECT_NEAR(gt[i], c.t[i], 1e-12) << "term " << i;
  }
}

// The projective mapping is published as RPCs, not as GCPs GDAL would fit
// a plane through; GCPS=YES adds the corners.
TEST(TileChartGdalInfo, CornersNoAffineMapFitsGiveRpcs) {
  ChartPlan plan = BoundsChart(kNorthUp);
  // Move the bottom-right corner three pixels east: a least-squares affine
  // fit leaves about three quarters of a pixel at every corner.
  plan.corners[3].longitude += 3 * kNorthUp[1];
  const json info = GdalInfoJson(WriteScratch("skewed.chart", Builder(plan).Build()));
  ASSERT_FALSE(info.is_discarded());
  EXPECT_FALSE(info.contains("geoTransform"));
  EXPECT_FALSE(info.contains("gcps"));
  ASSERT_TRUE(info["metadata"].contains("RPC"));
  // GDAL's RPC domain has ten offsets and scales and four coefficient lists, 14 items in all.
  EXPECT_EQ(info["metadata"]["RPC"].size(), 14u);
  // Opens the chart written above a second time, so the two runs differ only in the open option.
  const json withGcps = GdalInfoJson(ScratchPath("skewed.chart"), "-oo GCPS=YES");
  EXPECT_EQ(withGcps["gcps"]["gcpList"].size(), 4u);
  EXPECT_NEAR(
      std::stod(info["metadata"][""]["GEOTRANSFORM_MAX_RESIDUAL_PIXELS"].get<std::string>()), 0.75,
      0.01);
}

TEST(TileChartGdalInfo, ChecksumOfASoundChartMatchesTheSourceImage) {
  const ChartPlan plan = BoundsChart(kNorthUp);
  const std::string chart = WriteScratch("checksum.chart", Builder(plan).Build());
  // The same pixels in a GeoTIFF written by GDAL itself give the reference.
  GDALDriver *gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  ASSERT_NE(gtiff, nullptr);
  const std::string reference = ScratchPath("checksum-reference.tif");
  {
    // The inner block matters: the GeoTIFF is complete on disk only once its dataset is destroyed,
    // and gdalinfo reads it from another process right afterwards.
    GDALDatasetUniquePtr out(gtiff->Create(reference.c_str(), 300, 200, 1, GDT_Byte, nullptr));
    ASSERT_TRUE(out);
    // RasterIO takes a pointer to non-const data even when writing, hence the copy of the const
    // plan's pixels.
    std::vector<uint8_t> pixels = plan.pixels;
    ASSERT_EQ(out->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 300, 200, pixels.data(), 300, 200,
                                              GDT_Byte, 0, 0),
              CE_None);
  }
  // GDAL's checksum is computed from pixel values in image order, so the different block layouts
  // of the two files do not affect it. Padding leaking in from the edge tiles, or tiles put in the
  // wrong place, would.
  const json ours = GdalInfoJson(chart, "-checksum");
  const json theirs = GdalInfoJson(reference, "-checksum");
  EXPECT_EQ(ours["bands"][0]["checksum"], theirs["bands"][0]["checksum"]);
}

// format serves three purposes: the driver name for -of, part of the scratch file name and the
// suffix of the test's name. It must therefore hold only characters GoogleTest accepts in a name.
struct TranslateCase {
  const char *format;
  const char *extension;
};

// GoogleTest finds this by argument lookup and prints the name in failures instead of the bytes of
// the struct.
void PrintTo(const TranslateCase &c, std::ostream *os) { *os << c.format; }

class TileChartTranslate : public ::testing::TestWithParam<TranslateCase> {};

TEST_P(TileChartTranslate, WritesTheSourcePixelsAndPalette) {
  const ChartPlan plan = BoundsChart(kNorthUp);
  const std::string chart =
      WriteScratch(std::string("translate-") + GetParam().format + ".chart", Builder(plan).Build());
  const std::string out = ScratchPath(std::string("translate.") + GetParam().extension);
  // Output left by an earlier run would let the checks below pass even if this run wrote nothing.
  std::filesystem::remove(out);
  const CommandResult result = RunCommand(kGdalTranslate + " -q -of " + GetParam().format + " " +
                                          Quote(chart) + " " + Quote(out));
  ASSERT_EQ(result.exitCode, 0) << result.output;
  int width = 0, height = 0;
  const std::vector<uint8_t> pixels = ReadBand(out, &width, &height);
  ASSERT_EQ(width, 300);
  ASSERT_EQ(height, 200);
  // The vectors are compared as a single bool, so a mismatch prints this sentence and not the
  // elements of two 60000-byte images.
  EXPECT_TRUE(pixels == plan.pixels) << "pixels differ from the source image";

  GDALDatasetUniquePtr dataset(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(dataset);
  const GDALColorTable *colours = dataset->GetRasterBand(1)->GetColorTable();
  ASSERT_NE(colours, nullptr);
  const tw::Palette palette = DistinctPalette();
  // A sample including both ends of the table is enough here to catch a shifted or shortened
  // palette on its way into the other format.
  for (int i : {0, 1, 100, 255}) {
    const GDALColorEntry *entry = colours->GetColorEntry(i);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->c1, palette[static_cast<size_t>(i)].red) << "entry " << i;
    EXPECT_EQ(entry->c2, palette[static_cast<size_t>(i)].green) << "entry " << i;
    EXPECT_EQ(entry->c3, palette[static_cast<size_t>(i)].blue) << "entry " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, TileChartTranslate,
                         ::testing::Values(TranslateCase{"GTiff", "tif"},
                                           TranslateCase{"PNG", "png"}),
                         [](const auto &p) { return std::string(p.param.format); });

// GCPS=YES publishes the corners as GCPs beside the geotransform, AUTO (the
// default) only the geotransform where one fits; a GeoTIFF made from either
// keeps the geotransform (GDAL's GeoTIFF writer prefers it over GCPs).
TEST(TileChartTranslate, GcpOptionAndGeoTiffKeepTheGeotransform) {
  const std::string chart =
      WriteScratch("translate-gcps.chart", Builder(BoundsChart(kNorthUp)).Build());
  struct Case {
    const char *option;
    int gcps;
  };
  for (const Case &c : {Case{"YES", 4}, Case{"AUTO", 0}}) {
    const std::string value = std::string("GCPS=") + c.option;
    // GDAL expects a list of strings ended by a null pointer. The entry points into value, which
    // has to outlive the Open call.
    const char *const openOptions[] = {value.c_str(), nullptr};
    GDALDatasetUniquePtr source(
        GDALDataset::Open(chart.c_str(), GDAL_OF_RASTER, nullptr, openOptions, nullptr));
    ASSERT_TRUE(source) << c.option;
    EXPECT_EQ(source->GetGCPCount(), c.gcps) << c.option;
    if (c.gcps > 0) {
      EXPECT_DOUBLE_EQ(source->GetGCPs()[3].dfGCPPixel, 299.5);
      EXPECT_NEAR(source->GetGCPs()[3].dfGCPY, LatitudeAt(kNorthUp, 299.5, 199.5), 1e-9);
    }

    const std::string out = ScratchPath(std::string("translate-gcps-") + c.option + ".tif");
    std::filesystem::remove(out);
    // The option is checked twice: in-process above, where the GCP count can be read directly, and
    // here through gdal_translate's -oo, where only the resulting GeoTIFF tells.
    const CommandResult result = RunCommand(kGdalTranslate + " -q -oo GCPS=" + c.option + " " +
                                            Quote(chart) + " " + Quote(out));
    ASSERT_EQ(result.exitCode, 0) << c.option << ": " << result.output;
    GDALDatasetUniquePtr dataset(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(dataset) << c.option;
    double gt[6] = {};
    ASSERT_EQ(dataset->GetGeoTransform(gt), CE_None) << c.option;
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(gt[i], kNorthUp[i], 1e-9) << "term " << i;
  }
}

TEST(TileChartTranslate, GivesTheSamePixelsAsTheToolkitRender) {
  const std::string tool = TC_TILECHART_TOOL;
  // The toolkit's executable is a separate build product, so without it the comparison is skipped
  // rather than failed.
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "no " << tool << " in this build";
  const ChartPlan plan = BoundsChart(kNorthUp);
  const std::string chart = WriteScratch("render.chart", Builder(plan).Build());
  const std::string rendered = ScratchPath("render-toolkit.png");
  const std::string translated = ScratchPath("render-gdal.png");
  const CommandResult render =
      RunCommand(Quote(tool) + " render " + Quote(chart) + " -o " + Quote(rendered));
  ASSERT_EQ(render.exitCode, 0) << render.output;
  const CommandResult translate =
      RunCommand(kGdalTranslate + " -q -of PNG " + Quote(chart) + " " + Quote(translated));
  ASSERT_EQ(translate.exitCode, 0) << translate.output;
  const std::vector<uint8_t> toolkit = ReadBand(rendered);
  // Two empty results would compare equal, so one side has to be shown to hold pixels first.
  ASSERT_FALSE(toolkit.empty());
  EXPECT_TRUE(toolkit == ReadBand(translated));
}

// A 16 x 16 block of a colour the pattern never uses, warped to plain
// longitude/latitude, must land where the chart's georeference puts it.
struct WarpCase {
  // Also used in the scratch file names and as the suffix of the test's name.
  const char *name;
  Affine transform;
};

void PrintTo(const WarpCase &c, std::ostream *os) { *os << c.name; }

class TileChartWarp : public ::testing::TestWithParam<WarpCase> {};

TEST_P(TileChartWarp, PutsAKnownBlockAtItsLongitudeAndLatitude) {
  const Affine &t = GetParam().transform;
  ChartPlan plan = BoundsChart(t, 240, 160, 64, 64);
  constexpr uint8_t kMarker = 253;
  // The right and bottom limits are exclusive: columns 150 to 165 and rows 40 to 55. The block
  // crosses no tile edge from left to right within 128 to 191, and none from top to bottom within
  // 0 to 63.
  Paint(plan.pixels, plan.width, 150, 40, 166, 56, kMarker);
  // The block's centre in pixel-edge coordinates is ((150 + 166) / 2, (40 + 56) / 2) = (158, 48).
  // North up, with 0.00625 degrees per pixel, that is 105.0125 W, 40.7 N. With kRotated the cross
  // terms count too: -106 + 0.632 + 0.0432 = -105.3248 and 41 + 0.1106 - 0.24 = 40.8706.
  const double expectedLongitude = LongitudeAt(t, 158.0, 48.0);
  const double expectedLatitude = LatitudeAt(t, 158.0, 48.0);

  const std::string name = GetParam().name;
  const std::string chart = WriteScratch("warp-" + name + ".chart", Builder(plan).Build());
  const std::string out = ScratchPath("warp-" + name + ".tif");
  std::filesystem::remove(out);
  // Nearest neighbour is needed because the pixels are palette indices: averaging would invent
  // indices and blur the marker, which is searched for by its exact value.
  const CommandResult result = RunCommand(kGdalWarp + " -q -overwrite -t_srs EPSG:4326 -r near " +
                                          Quote(chart) + " " + Quote(out));
  ASSERT_EQ(result.exitCode, 0) << result.output;

  GDALDatasetUniquePtr warped(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(warped);
  double gt[6] = {};
  ASSERT_EQ(warped->GetGeoTransform(gt), CE_None);
  int width = 0, height = 0;
  const std::vector<uint8_t> pixels = ReadBand(out, &width, &height);
  ASSERT_FALSE(pixels.empty());
  // The warped block may be turned and differ in size from 16 x 16, so its centroid is compared
  // and not its edges. Adding 0.5 takes each pixel at its centre, matching the coordinates used
  // for the expected point.
  double sumX = 0, sumY = 0, count = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] ==
          kMarker) {
        sumX += x + 0.5;
        sumY += y + 0.5;
        count += 1;
      }
    }
  }
  // Also keeps the division below from being by zero.
  ASSERT_GT(count, 0) << "the marker block is gone";
  const double px = sumX / count, py = sumY / count;
  const double longitude = gt[0] + gt[1] * px + gt[2] * py;
  const double latitude = gt[3] + gt[4] * px + gt[5] * py;
  // Resampling can shift the centroid by a fraction of a pixel, so one output pixel is allowed on
  // each axis. gt[5] is negative for a north-up result, hence the absolute value.
  EXPECT_NEAR(longitude, expectedLongitude, std::fabs(gt[1]));
  EXPECT_NEAR(latitude, expectedLatitude, std::fabs(gt[5]));
}

INSTANTIATE_TEST_SUITE_P(Georeferences, TileChartWarp,
                         ::testing::Values(WarpCase{"NorthUp", BoundsAffine(41.0, 40.0, -106.0,
                                                                            -104.5, 240, 160)},
                                           WarpCase{"Rotated", kRotated}),
                         [](const auto &p) { return std::string(p.param.name); });

// Damage to one tile: every tool names the tile and fails, and the tiles
// around it still read.
struct DamageCase {
  const char *name;
  // Takes a sound chart and a tile number and returns a damaged copy, so the sound bytes remain as
  // they were.
  std::function<tw::Bytes(const tw::Bytes &, uint32_t)> damage;
  const char *step;  // what the message says went wrong
};

void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

class TileChartDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(TileChartDamage, IsReportedWithTheTileNeverAsPixels) {
  // 2 x 2 tiles of 32 x 32; column 1, row 0 (top right) is tile 3.
  const ChartPlan plan = BoundsChart(kNorthUp, 64, 64, 32, 32);
  const tw::Bytes sound = Builder(plan).Build();
  const std::string name = GetParam().name;
  const std::string chart = WriteScratch("damaged-" + name + ".chart", GetParam().damage(sound, 3));
  // Tile numbers start at 1 and run down each column: column 0 holds 1 and 2, column 1 holds 3 and
  // 4. Counting along rows would make this tile 2, so the text also pins the numbering order.
  const std::string tile = "tile 3 (column 1, row 0)";

  // gdalinfo itself exits 0 after a failed checksum; it reports -1 for it.
  const CommandResult checksum = RunCommand(kGdalInfo + " -checksum " + Quote(chart));
  EXPECT_EQ(checksum.exitCode, 0) << checksum.output;
  EXPECT_NE(checksum.output.find("Checksum=-1"), std::string::npos) << checksum.output;
  EXPECT_NE(checksum.output.find(tile), std::string::npos) << checksum.output;
  EXPECT_NE(checksum.output.find(GetParam().step), std::string::npos) << checksum.output;

  const std::string out = ScratchPath("damaged-" + name + ".tif");
  const CommandResult translate =
      RunCommand(kGdalTranslate + " -q " + Quote(chart) + " " + Quote(out));
  // Unlike gdalinfo, gdal_translate has to fail outright, since otherwise a user would be left
  // with an image holding a false tile.
  EXPECT_GT(translate.exitCode, 0) << translate.output;
  EXPECT_NE(translate.output.find(tile), std::string::npos) << translate.output;
  EXPECT_NE(translate.output.find(chart), std::string::npos) << translate.output;

  // The bottom-left tile is untouched and reads as written.
  const std::string part = ScratchPath("damaged-" + name + "-part.tif");
  const CommandResult window =
      RunCommand(kGdalTranslate + " -q -srcwin 0 32 32 32 " + Quote(chart) + " " + Quote(part));
  ASSERT_EQ(window.exitCode, 0) << window.output;
  const std::vector<uint8_t> pixels = ReadBand(part);
  ASSERT_EQ(pixels.size(), 32u * 32u);
  for (size_t y = 0; y < 32; ++y) {
    for (size_t x = 0; x < 32; ++x) {
      // The part has rows of 32 pixels but the source has rows of 64, and the window starts 32
      // rows down: the part's first pixel is source index 32 x 64 = 2048.
      ASSERT_EQ(pixels[y * 32 + x], plan.pixels[(32 + y) * 64 + x]) << x << ", " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, TileChartDamage,
    ::testing::Values(
        DamageCase{"BlockBytes",
                   [](const tw::Bytes &c, uint32_t n) { return tw::WithDamagedBlock(c, n, 10); },
                   "decode"},
        DamageCase{"StoredChecksum",
                   [](const tw::Bytes &c, uint32_t n) { return tw::WithWrongChecksum(c, n); },
                   "checksum"},
        DamageCase{"BlockPastEnd",
                   [](const tw::Bytes &c, uint32_t n) { return tw::WithBlockPastEnd(c, n); },
                   "read"}),
    [](const auto &p) { return std::string(p.param.name); });

// Files that do not open: the message names the file and says why.
TEST(TileChartOpen, RefusalsNameTheFileAndTheReason) {
  const tw::Bytes sound = Builder(BoundsChart(kNorthUp, 64, 64, 32, 32)).Build();
  struct Case {
    const char *name;
    tw::Bytes bytes;
    const char *expected;
  };
  // This copy and the next differ from the sound chart in a single header byte each, so only that
  // byte can be the reason for the refusal.
  tw::Bytes wrongKind = sound;
  wrongKind[4] = 2;
  tw::Bytes newerVersion = sound;
  newerVersion[8] = 12;
  const Case cases[] = {
      // Recognised from its header, refused by the module.
      {"cut-index", tw::CutAt(sound, SDK_HEADER_SIZE + 4), "cannot open the chart"},
      // Not recognised at all: GDAL's own message.
      {"wrong-kind", wrongKind, "not recognized as a supported file format"},
      {"newer-version", newerVersion, "not recognized as a supported file format"},
      {"short-header", tw::CutAt(sound, 1000), "not recognized as a supported file format"},
  };
  for (const Case &c : cases) {
    const std::string path = WriteScratch(std::string("open-") + c.name + ".chart", c.bytes);
    const CommandResult result = RunCommand(kGdalInfo + " " + Quote(path));
    EXPECT_GT(result.exitCode, 0) << c.name << ": " << result.output;
    // The expected text shows which stage refused the file: a driver that recognised it and then
    // failed to open it, or no driver taking it at all.
    EXPECT_NE(result.output.find(c.expected), std::string::npos) << c.name << ": " << result.output;
    EXPECT_NE(result.output.find(path), std::string::npos) << c.name << ": " << result.output;
  }
}

TEST(TileChartOpen, AMissingModuleIsNamed) {
  const std::string path =
      WriteScratch("open-no-module.chart", Builder(BoundsChart(kNorthUp, 64, 64, 32, 32)).Build());
  // Nothing is ever written under this name. The assignment in front of the command applies to
  // that one process and overrides the value set in main, so the other tests keep the real module.
  const std::string module = ScratchPath("no-such-module.so");
  const CommandResult result =
      RunCommand("TILECHART_MODULE=" + Quote(module) + " " + kGdalInfo + " " + Quote(path));
  EXPECT_GT(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find(module), std::string::npos) << result.output;
}

TEST(TileChartOpen, IsReadOnly) {
  const std::string path =
      WriteScratch("open-update.chart", Builder(BoundsChart(kNorthUp, 64, 64, 32, 32)).Build());
  // The quiet handler keeps the expected error off the console while GDAL still records it. The
  // message is copied to a string at once because a later error would replace it.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
  const std::string message = CPLGetLastErrorMsg();
  CPLPopErrorHandler();
  EXPECT_FALSE(dataset);
  EXPECT_NE(message.find("read-only"), std::string::npos) << message;
}

// The gray level the module derives for an entry of a palette whose
// altPalette is stored as a copy: green and blue stretched, then weighted.
uint8_t DerivedGray(const PaletteEntry &e) {
  // Values up to 127 become 0 and 255 is clamped from 256; 200 becomes 146.
  const auto stretch = [](int v) { return std::clamp(2 * v - 254, 0, 255); };
  // Red is weighted without the stretch. For red 100, green 200, blue 255 the sum is 28.05 + 30 +
  // 86.14 = 144.19, and the cast drops the fraction to give 144. As the result is truncated, the
  // order of the additions can decide a value that lies right at a whole number, so keep the
  // grouping.
  const double gray = ((stretch(e.blue) * 0.11) + (e.red * 0.30)) + (stretch(e.green) * 0.59);
  return static_cast<uint8_t>(gray);
}

TEST(TileChartPalette, OpenOptionChoosesTheColourTable) {
  const ChartPlan plan = BoundsChart(kNorthUp, 64, 64, 32, 32);
  const tw::Palette tile = DistinctPalette();
  tw::Palette alt{};
  for (size_t i = 0; i < alt.size(); ++i) {
    // All four bytes follow different formulas, so a swapped channel shows up. Entry 100 is red
    // 155, green 50, blue 62, and its fourth byte is 300 cut to 8 bits, 44.
    alt[i] = PaletteEntry{static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2),
                          static_cast<uint8_t>(i ^ 0x5A), static_cast<uint8_t>(i * 3)};
  }
  const std::string copied = WriteScratch("palette-copied.chart", Builder(plan).Build());
  const std::string own =
      WriteScratch("palette-own.chart", Builder(plan).SetAltPalette(alt).Build());

  struct Case {
    const std::string *path;
    const char *option;  // null: no option given
    // The lambdas capture the palettes and helpers by reference, so they may only be called while
    // this test's locals exist.
    std::function<std::array<int, 3>(size_t)> expected;
  };
  const auto rgb = [](const PaletteEntry &e) { return std::array<int, 3>{e.red, e.green, e.blue}; };
  const auto gray = [](int g) { return std::array<int, 3>{g, g, g}; };
  // For the copied palette, ALT gives the tile colours again and gray is calculated from them;
  // with a palette of its own, GRAY takes the stored fourth byte unchanged. The lower-case "gray"
  // also checks that the option's value is matched without regard to case.
  const Case cases[] = {
      {&copied, nullptr, [&](size_t i) { return rgb(tile[i]); }},
      {&copied, "TILE", [&](size_t i) { return rgb(tile[i]); }},
      {&copied, "ALT", [&](size_t i) { return rgb(tile[i]); }},
      {&copied, "gray", [&](size_t i) { return gray(DerivedGray(tile[i])); }},
      {&own, "TILE", [&](size_t i) { return rgb(tile[i]); }},
      {&own, "ALT", [&](size_t i) { return rgb(alt[i]); }},
      {&own, "GRAY", [&](size_t i) { return gray(alt[i].fourth); }},
  };
  for (const Case &c : cases) {
    const std::string label = *c.path + " PALETTE=" + (c.option ? c.option : "(none)");
    const std::string option = std::string("PALETTE=") + (c.option ? c.option : "");
    // The list is built even when no option is given, but a null pointer is passed to Open then,
    // which tests the real default and not an empty value.
    const char *options[] = {option.c_str(), nullptr};
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open(c.path->c_str(), GDAL_OF_RASTER, nullptr, c.option ? options : nullptr));
    ASSERT_TRUE(dataset) << label;
    const GDALColorTable *colours = dataset->GetRasterBand(1)->GetColorTable();
    ASSERT_NE(colours, nullptr) << label;
    ASSERT_EQ(colours->GetColorEntryCount(), 256) << label;
    for (size_t i = 0; i < 256; ++i) {
      const GDALColorEntry *e = colours->GetColorEntry(static_cast<int>(i));
      // The extra parentheses are required: without them the preprocessor would split the macro's
      // arguments at the commas inside the braces and the template's angle brackets.
      ASSERT_EQ((std::array<int, 3>{e->c1, e->c2, e->c3}), c.expected(i))
          << label << " entry " << i;
      ASSERT_EQ(e->c4, 255) << label << " entry " << i;
    }
  }

  CPLPushErrorHandler(CPLQuietErrorHandler);
  // An unknown value must refuse the open and be quoted in the message, not fall back to the
  // default palette.
  const char *bad[] = {"PALETTE=SEPIA", nullptr};
  GDALDatasetUniquePtr refused(GDALDataset::Open(copied.c_str(), GDAL_OF_RASTER, nullptr, bad));
  const std::string message = CPLGetLastErrorMsg();
  CPLPopErrorHandler();
  EXPECT_FALSE(refused);
  EXPECT_NE(message.find("SEPIA"), std::string::npos) << message;
}

TEST(TileChartMetadata, ReportsTheChartDescription) {
  ChartPlan plan = BoundsChart(kNorthUp, 64, 64, 32, 32);
  // Corner pixel centres chosen so the bottom-right one lies at 40.125 N,
  // 105.125 W: cell 40 N 105 W, one eighth further in each direction.
  plan.corners = {Corner{41.0, -106.0, 0, 0}, Corner{40.125, -106.0, 63, 0},
                  Corner{41.0, -105.125, 0, 63}, Corner{40.125, -105.125, 63, 63}};
  tw::ChartBuilder builder = Builder(plan);
  // The secondary text is stored with the single Latin-1 byte E9 and is expected back as UTF-8, C3
  // A9. The space after the escape also ends it, since a hex escape takes in every hex digit that
  // follows.
  builder.SetTexts("Primary title", std::string("Caf\xE9 edition"));
  builder.Header().mapClass = 0x5604;  // scale class 4, aux class 0x56
  // Reported in two halves, each moved down to the low 16 bits: 0x1234 and 0xABCD.
  builder.Header().packedPair = 0xABCD1234u;
  builder.Header().infoWord1 = 0x11u;
  builder.Header().infoWord2 = 0x22u;
  // The low half is reported as 0xCDEF, but the top byte stays in its place as 0x89000000. The AB
  // between them appears in neither item.
  builder.Header().infoWord3 = 0x89ABCDEFu;
  builder.Header().auxValue1 = 7;
  builder.Header().auxValue2 = 0;  // the module's default, 160, stands in
  const std::string path = WriteScratch("metadata.chart", builder.Build());

  GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(dataset);
  const std::pair<const char *, const char *> expected[] = {
      {"PRIMARY_TEXT", "Primary title"},
      {"SECONDARY_TEXT", "Caf\xC3\xA9 edition"},
      {"FORMAT_VERSION", "10"},
      {"SCALE_DENOMINATOR", "25000"},
      {"SCALE", "1:25000"},
      {"AUX_CLASS_BITS", "0x00005600"},
      {"CELL_CODE", "0x28349200"},
      {"CELL_LATITUDE", "40"},
      {"CELL_WEST_LONGITUDE", "105"},
      {"CELL_LATITUDE_EIGHTHS", "1"},
      {"CELL_LONGITUDE_EIGHTHS", "1"},
      {"PACKED_LOW", "0x00001234"},
      {"PACKED_HIGH", "0x0000ABCD"},
      {"INFO_WORD_1", "0x00000011"},
      {"INFO_WORD_2", "0x00000022"},
      {"INFO_WORD_3_LOW", "0x0000CDEF"},
      {"INFO_WORD_3_TOP", "0x89000000"},
      {"AUX_VALUE_1", "7"},
      {"AUX_VALUE_2", "160"},
      {"MARGINS", "0 0 1 1"},
      {"TILE_GRID", "2 2"},
      {"DATUM_ASSUMED", "WGS84"},
  };
  // The expected CELL_CODE agrees with the four cell values: 40 << 24, 105 << 15, 1 << 12 and 1 <<
  // 9 add up to 0x28349200. A missing item is returned as a null pointer, so that is ruled out
  // before the strings are compared.
  for (const auto &[key, value] : expected) {
    const char *got = dataset->GetMetadataItem(key);
    ASSERT_NE(got, nullptr) << key;
    EXPECT_STREQ(got, value) << key;
  }
}

// The margins as the charted area's outline, through the geotransform.
TEST(TileChartMetadata, NeatlineOutlinesTheChartedArea) {
  const Affine t = BoundsAffine(41.0, 40.0, -106.0, -105.0, 200, 100);
  ChartPlan plan = BoundsChart(t, 200, 100, 64, 64);
  plan.version = 5;  // margins from the header
  tw::ChartBuilder builder = Builder(plan);
  // The four margins are all different, so a swapped pair would show. They are set on the
  // builder's header before Build() turns it into bytes.
  builder.Header().insetLeft = 10;
  builder.Header().insetTop = 20;
  builder.Header().insetRight = 30;
  builder.Header().insetBottom = 40;
  const std::string path = WriteScratch("neatline.chart", builder.Build());
  GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(dataset);
  EXPECT_STREQ(dataset->GetMetadataItem("MARGINS"), "10 20 30 40");
  const char *wkt = dataset->GetMetadataItem("NEATLINE");
  ASSERT_NE(wkt, nullptr);
  // createFromWkt allocates the geometry and hands it to the caller. The envelope and the type are
  // taken from it before it is destroyed below.
  OGRGeometry *geometry = nullptr;
  ASSERT_EQ(OGRGeometryFactory::createFromWkt(wkt, nullptr, &geometry), OGRERR_NONE) << wkt;
  OGREnvelope envelope;
  geometry->getEnvelope(&envelope);
  // wkbFlatten drops any Z or M flag, leaving the plain type to compare.
  EXPECT_EQ(wkbFlatten(geometry->getGeometryType()), wkbPolygon);
  OGRGeometryFactory::destroyGeometry(geometry);
  // Through the centres of the corner pixels of the charted area: columns
  // 10 and 170, rows 20 and 60.
  EXPECT_NEAR(envelope.MinX, LongitudeAt(t, 10.5, 0), 1e-9);
  // Column 170 is 200 - 30. At 0.005 degrees per column the outline runs from 105.9475 W to
  // 105.1475 W. The transform is north up, so the row passed for a longitude has no effect and can
  // be 0.
  EXPECT_NEAR(envelope.MaxX, LongitudeAt(t, 170.5, 0), 1e-9);
  // Latitude falls as rows increase, so the top margin sets the maximum, 41 - 20.5 x 0.01 =
  // 40.795. Row 60, which is 100 - 40, sets the minimum, 40.395.
  EXPECT_NEAR(envelope.MaxY, LatitudeAt(t, 0, 20.5), 1e-9);
  EXPECT_NEAR(envelope.MinY, LatitudeAt(t, 0, 60.5), 1e-9);
}

}  // namespace
}  // namespace tilechart::test::gdal

// The environment has to be set before GDALAllRegister, which looks for plugins in
// GDAL_DRIVER_PATH as it runs. The command-line tools the tests start inherit the same values.
int main(int argc, char **argv) {
  // The driver and the module of this build, unless the caller chose others.
  setenv("GDAL_DRIVER_PATH", TC_GDAL_PLUGIN_DIR, 0);
  setenv("TILECHART_MODULE", TC_MODULE_PATH, 0);
  // Without PAM, GDAL neither reads nor writes .aux.xml files next to the images, so the results
  // come from the files themselves and not from a leftover sidecar.
  setenv("GDAL_PAM_ENABLED", "NO", 0);
  std::filesystem::create_directories(TC_GDAL_SCRATCH);
  GDALAllRegister();
  ::testing::InitGoogleTest(&argc, argv);
  // The result is kept so that the driver manager can be torn down before returning; by then the
  // tests' datasets have been closed by their owners.
  const int result = RUN_ALL_TESTS();
  GDALDestroyDriverManager();
  return result;
}
