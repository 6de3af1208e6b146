// The TileChart driver in a GIS workflow: the mask of the charted area,
// mosaics of adjacent charts, the auxiliary layer (overviews, statistics,
// user metadata) and the RGBA view the tile makers need.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gdal_test_support.h"

namespace tilechart::test::gdal {
namespace {

namespace tw = tilechart::writer;

// The auxiliary layer is off for the other tests; these turn it on.
const std::string kPam = "GDAL_PAM_ENABLED=YES ";

constexpr uint8_t kCollar = 252;  // a value the pattern never uses

// A chart whose charted area is columns left..right and rows top..bottom
// of a width x height image (the rest a collar of kCollar), placed by `t`
// through its pixel centres.
ChartPlan CollaredChart(const Affine &t, uint32_t width, uint32_t height, uint32_t left,
                        uint32_t top, uint32_t right, uint32_t bottom) {
  ChartPlan plan;
  plan.width = width;
  plan.height = height;
  plan.tileWidth = 32;
  plan.tileHeight = 32;
  plan.corners = CornersAt(t, left, top, right, bottom);
  plan.pixels = PatternImage(width, height);
  Paint(plan.pixels, width, 0, 0, width, top, kCollar);
  Paint(plan.pixels, width, 0, bottom + 1, width, height, kCollar);
  Paint(plan.pixels, width, 0, 0, left, height, kCollar);
  Paint(plan.pixels, width, right + 1, 0, width, height, kCollar);
  return plan;
}

const Affine kArea = BoundsAffine(41.0, 40.0, -106.0, -104.5, 150, 100);

// Opens a chart in-process with open options ("NAME=VALUE", ...).
GDALDatasetUniquePtr OpenChart(const std::string &path, std::vector<std::string> options = {}) {
  std::vector<const char *> list;
  for (const std::string &o : options) list.push_back(o.c_str());
  list.push_back(nullptr);
  return GDALDatasetUniquePtr(
      GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, list.data()));
}

std::vector<uint8_t> ReadAll(GDALRasterBand *band) {
  const int w = band->GetXSize(), h = band->GetYSize();
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
  if (band->RasterIO(GF_Read, 0, 0, w, h, pixels.data(), w, h, GDT_Byte, 0, 0) != CE_None) {
    return {};
  }
  return pixels;
}

std::string ReadText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TileChartMask, IsValidExactlyInsideTheChartedArea) {
  struct Case {
    const char *name;
    uint32_t left, top, right, bottom;  // the charted area's corner pixels
    const char *option;                 // MASK=..., or null
    bool masked;
  };
  const Case cases[] = {
      {"collar", 10, 6, 139, 89, nullptr, true},
      {"collar-one-side", 0, 0, 120, 99, nullptr, true},
      {"no-collar", 0, 0, 149, 99, nullptr, false},
      {"mask-off", 10, 6, 139, 89, "MASK=NO", false},
      {"mask-off-spelt-otherwise", 10, 6, 139, 89, "MASK=off", false},
  };
  for (const Case &c : cases) {
    const ChartPlan plan = CollaredChart(kArea, 150, 100, c.left, c.top, c.right, c.bottom);
    const std::string path =
        WriteScratch(std::string("mask-") + c.name + ".chart", Builder(plan).Build());
    // By default a chart with a collar is four bands whose alpha is the
    // mask; RGBA=NO gives the palette band with the mask as its own.
    GDALDatasetUniquePtr byDefault =
        OpenChart(path, c.option ? std::vector<std::string>{c.option} : std::vector<std::string>{});
    ASSERT_TRUE(byDefault) << c.name;
    EXPECT_EQ(byDefault->GetRasterCount(), c.masked ? 4 : 1) << c.name;
    std::vector<std::string> options{"RGBA=NO"};
    if (c.option) options.emplace_back(c.option);
    GDALDatasetUniquePtr dataset = OpenChart(path, options);
    ASSERT_TRUE(dataset) << c.name;
    GDALRasterBand *band = dataset->GetRasterBand(1);
    if (!c.masked) {
      EXPECT_EQ(band->GetMaskFlags(), GMF_ALL_VALID) << c.name;
      continue;
    }
    EXPECT_EQ(band->GetMaskFlags(), GMF_PER_DATASET) << c.name;
    const std::vector<uint8_t> mask = ReadAll(band->GetMaskBand());
    const std::vector<uint8_t> alpha = ReadAll(byDefault->GetRasterBand(4));
    ASSERT_EQ(mask.size(), plan.pixels.size()) << c.name;
    EXPECT_EQ(alpha, mask) << c.name;
    for (uint32_t y = 0; y < plan.height; ++y) {
      for (uint32_t x = 0; x < plan.width; ++x) {
        const bool inside = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
        ASSERT_EQ(mask[size_t{y} * plan.width + x], inside ? 255 : 0)
            << c.name << " at " << x << ", " << y;
      }
    }
  }
}

// A palette whose colours differ from DistinctPalette's at every index.
tw::Palette ReversedPalette() {
  const tw::Palette distinct = DistinctPalette();
  tw::Palette reversed{};
  for (size_t i = 0; i < reversed.size(); ++i) reversed[i] = distinct[255 - i];
  return reversed;
}

// One image cut into two charts that overlap by their collars: each chart's
// collar covers the other's charted area, so only the masks make the
// mosaic equal the image. The README's recipe (-oo RGBA=YES) gives the
// image's colours even where the two charts have different palettes; the
// palette bands (RGBA=NO) mosaic as indices where the palettes agree.
TEST(TileChartMask, AdjacentChartsMosaicWithoutTheirCollars) {
  constexpr uint32_t kWidth = 192, kHeight = 96, kHalf = 96, kCollarWidth = 12;
  const Affine world = BoundsAffine(41.0, 40.0, -106.0, -104.0, kWidth, kHeight);
  const std::vector<uint8_t> image = PatternImage(kWidth, kHeight);
  const auto chartOf = [&](uint32_t firstColumn, uint32_t width, uint32_t chartedFrom,
                           uint32_t chartedTo) {
    ChartPlan plan;
    plan.width = width;
    plan.height = kHeight;
    plan.tileWidth = 32;
    plan.tileHeight = 32;
    Affine t = world;  // the same map, shifted to the chart's first column
    t[0] = LongitudeAt(world, firstColumn, 0);
    plan.corners = CornersAt(t, chartedFrom, 0, chartedTo, kHeight - 1);
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const bool charted = x >= chartedFrom && x <= chartedTo;
        plan.pixels.push_back(charted ? image[size_t{y} * kWidth + firstColumn + x] : kCollar);
      }
    }
    return plan;
  };
  const ChartPlan westPlan = chartOf(0, kHalf + kCollarWidth, 0, kHalf - 1);
  const ChartPlan eastPlan =
      chartOf(kHalf - kCollarWidth, kHalf + kCollarWidth, kCollarWidth, kHalf + kCollarWidth - 1);
  const std::string west = WriteScratch("mosaic-west.chart", Builder(westPlan).Build());
  const std::string east = WriteScratch("mosaic-east.chart", Builder(eastPlan).Build());
  // The east chart again, its indices in the reversed palette: the same
  // colours, another palette.
  ChartPlan recoloured = eastPlan;
  for (uint8_t &p : recoloured.pixels) p = static_cast<uint8_t>(255 - p);
  tw::ChartBuilder recolouredBuilder = Builder(recoloured);
  recolouredBuilder.SetTilePalette(ReversedPalette());
  const std::string eastRecoloured =
      WriteScratch("mosaic-east-recoloured.chart", recolouredBuilder.Build());

  const tw::Palette colours = DistinctPalette();
  struct Form {
    const char *name;
    std::string option;
    std::string east;
    bool rgb;  // compare colours, not indices
  };
  const Form forms[] = {{"palette", " -oo RGBA=NO ", east, false},
                        {"rgba", " -oo RGBA=YES ", eastRecoloured, true}};
  for (const Form &form : forms) {
    const std::string stem = ScratchPath(std::string("mosaic-") + form.name);
    const std::string vrt = stem + ".vrt", fromVrt = stem + "-vrt.tif", warped = stem + "-warp.tif";
    for (const std::string &f : {vrt, fromVrt, warped}) std::filesystem::remove(f);
    ExpectClean(RunCommand(kGdalBuildVrt + " -q" + form.option + Quote(vrt) + " " + Quote(west) +
                           " " + Quote(form.east)),
                "gdalbuildvrt");
    ExpectClean(RunCommand(kGdalTranslate + " -q " + Quote(vrt) + " " + Quote(fromVrt)),
                "gdal_translate of the mosaic");
    // The output grid given exactly, so nearest-neighbour picks every pixel
    // from where it was.
    const std::string grid = " -te -106 40 -104 41 -ts 192 96 -r near ";
    ExpectClean(RunCommand(kGdalWarp + " -q" + form.option + grid + Quote(west) + " " +
                           Quote(form.east) + " " + Quote(warped)),
                "gdalwarp");
    for (const std::string &out : {fromVrt, warped}) {
      GDALDatasetUniquePtr mosaic(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER));
      ASSERT_TRUE(mosaic) << out;
      ASSERT_EQ(mosaic->GetRasterXSize(), static_cast<int>(kWidth)) << out;
      ASSERT_EQ(mosaic->GetRasterYSize(), static_cast<int>(kHeight)) << out;
      ASSERT_EQ(mosaic->GetRasterCount(), form.rgb ? 4 : 1) << out;
      for (int b = 1; b <= (form.rgb ? 3 : 1); ++b) {
        const std::vector<uint8_t> pixels = ReadAll(mosaic->GetRasterBand(b));
        ASSERT_EQ(pixels.size(), image.size()) << out;
        size_t wrong = 0, first = pixels.size();
        for (size_t i = 0; i < pixels.size(); ++i) {
          const PaletteEntry &c = colours[image[i]];
          const uint8_t want = !form.rgb ? image[i] : b == 1 ? c.red : b == 2 ? c.green : c.blue;
          if (pixels[i] != want && wrong++ == 0) first = i;
        }
        EXPECT_EQ(wrong, 0u) << out << " band " << b << ": first at column " << first % kWidth
                             << ", row " << first / kWidth;
      }
    }
  }
}

TEST(TileChartRgba, GivesTheColoursAndTheMaskAsAlpha) {
  const ChartPlan plan = CollaredChart(kArea, 150, 100, 10, 6, 139, 89);
  const std::string path = WriteScratch("rgba.chart", Builder(plan).Build());
  GDALDatasetUniquePtr palette = OpenChart(path);
  GDALDatasetUniquePtr rgba = OpenChart(path, {"RGBA=YES"});
  ASSERT_TRUE(palette && rgba);
  ASSERT_EQ(rgba->GetRasterCount(), 4);
  const tw::Palette colours = DistinctPalette();
  const std::vector<uint8_t> mask = ReadAll(palette->GetRasterBand(1)->GetMaskBand());
  const GDALColorInterp interps[] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand, GCI_AlphaBand};
  for (int b = 0; b < 4; ++b) {
    GDALRasterBand *band = rgba->GetRasterBand(b + 1);
    EXPECT_EQ(band->GetColorInterpretation(), interps[b]) << "band " << b + 1;
    const std::vector<uint8_t> values = ReadAll(band);
    ASSERT_EQ(values.size(), plan.pixels.size());
    for (size_t i = 0; i < values.size(); ++i) {
      const PaletteEntry &e = colours[plan.pixels[i]];
      const uint8_t expected = b == 0 ? e.red : b == 1 ? e.green : b == 2 ? e.blue : mask[i];
      ASSERT_EQ(values[i], expected) << "band " << b + 1 << " pixel " << i;
    }
  }
  // GDAL takes the alpha band as the colour bands' mask.
  EXPECT_EQ(rgba->GetRasterBand(1)->GetMaskFlags(), GMF_ALPHA | GMF_PER_DATASET);
}

TEST(TileChartRgba, FeedsTheTileMakers) {
  const ChartPlan plan = CollaredChart(kArea, 150, 100, 10, 6, 139, 89);
  const std::string chart = WriteScratch("tiles.chart", Builder(plan).Build());
  const std::string mbtiles = ScratchPath("tiles.mbtiles");
  std::filesystem::remove(mbtiles);
  ExpectClean(RunCommand(kGdalTranslate + " -q -oo RGBA=YES -of MBTiles " + Quote(chart) + " " +
                         Quote(mbtiles)),
              "MBTiles");
  GDALDatasetUniquePtr tiles(GDALDataset::Open(mbtiles.c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(tiles);
  EXPECT_EQ(tiles->GetRasterCount(), 4);

  const std::string gdal2tiles = TC_GDAL2TILES;
  if (gdal2tiles.empty()) GTEST_SKIP() << "gdal2tiles.py is not installed";
  // gdal2tiles takes no open options: a VRT carries them.
  const std::string vrt = ScratchPath("tiles-rgba.vrt");
  const std::string folder = ScratchPath("tiles");
  std::filesystem::remove_all(folder);
  ExpectClean(
      RunCommand(kGdalTranslate + " -q -of VRT -oo RGBA=YES " + Quote(chart) + " " + Quote(vrt)),
      "VRT");
  ExpectClean(RunCommand(gdal2tiles + " -q -z 7-8 " + Quote(vrt) + " " + Quote(folder)),
              "gdal2tiles");
  EXPECT_TRUE(std::filesystem::exists(folder + "/8")) << "no zoom level 8";
}

// gdaladdo builds an .ovr beside the chart, and reads at half resolution
// come from it: after the chart is replaced by one of other pixels, a
// half-size copy still shows the overview's.
TEST(TileChartAuxiliary, OverviewsAreBuiltAndUsed) {
  const ChartPlan plan = CollaredChart(kArea, 128, 96, 0, 0, 127, 95);
  const std::string chart = WriteScratch("overviews.chart", Builder(plan).Build());
  const std::string ovr = chart + ".ovr";
  std::filesystem::remove(ovr);
  for (const char *mode : {"", "-ro "}) {
    std::filesystem::remove(ovr);
    ExpectClean(RunCommand(kPam + kGdalAddo + " -q " + mode + "-r nearest " + Quote(chart) + " 2"),
                std::string("gdaladdo ") + mode);
    EXPECT_TRUE(std::filesystem::exists(ovr)) << mode;
  }
  GDALDatasetUniquePtr dataset = OpenChart(chart);
  ASSERT_TRUE(dataset);
  ASSERT_EQ(dataset->GetRasterBand(1)->GetOverviewCount(), 1);
  const std::vector<uint8_t> overview = ReadAll(dataset->GetRasterBand(1)->GetOverview(0));
  dataset.reset();

  ChartPlan other = plan;
  other.pixels.assign(other.pixels.size(), 7);
  WriteScratch("overviews.chart", Builder(other).Build());
  const std::string half = ScratchPath("overviews-half.tif");
  std::filesystem::remove(half);
  ExpectClean(RunCommand(kGdalTranslate + " -q -outsize 64 48 " + Quote(chart) + " " + Quote(half)),
              "half-size copy");
  EXPECT_TRUE(ReadBand(half) == overview) << "the half-size copy was not read from the overview";
  // The RGBA view has its own band layout: the palette .ovr is not its.
  GDALDatasetUniquePtr rgba = OpenChart(chart, {"RGBA=YES"});
  ASSERT_TRUE(rgba);
  EXPECT_EQ(rgba->GetRasterBand(1)->GetOverviewCount(), 0);
}

// Warped at a quarter of its size, through its overviews, a chart still
// leaves its collar out: the mask has overviews of its own.
TEST(TileChartAuxiliary, WarpAtLowResolutionKeepsTheCollarOut) {
  const ChartPlan plan = CollaredChart(kArea, 160, 96, 16, 8, 143, 87);
  const std::string chart = WriteScratch("overview-warp.chart", Builder(plan).Build());
  std::filesystem::remove(chart + ".ovr");
  ExpectClean(RunCommand(kPam + kGdalAddo + " -q -oo RGBA=NO -r nearest " + Quote(chart) + " 2 4"),
              "gdaladdo");
  const std::string out = ScratchPath("overview-warp.tif");
  std::filesystem::remove(out);
  ExpectClean(RunCommand(kPam + kGdalWarp + " -q -oo RGBA=NO -ts 40 24 -r near -dstnodata 255 " +
                         Quote(chart) + " " + Quote(out)),
              "gdalwarp");
  const std::vector<uint8_t> pixels = ReadBand(out);
  ASSERT_FALSE(pixels.empty());
  size_t collar = 0, outside = 0;
  for (uint8_t p : pixels) {
    collar += p == kCollar;
    outside += p == 255;
  }
  EXPECT_EQ(collar, 0u) << "collar pixels in the warped chart";
  EXPECT_GT(outside, 0u) << "the collar was not left out";
}

// gdalinfo -stats keeps the statistics in an .aux.xml beside the chart,
// and a user's metadata stays there too; the chart's own description is
// not copied into it, so a chart written anew is described anew.
TEST(TileChartAuxiliary, StatisticsAndUserMetadataPersist) {
  ChartPlan plan = CollaredChart(kArea, 64, 64, 0, 0, 63, 63);
  tw::ChartBuilder builder = Builder(plan);
  builder.SetTexts("First edition", "");
  const std::string chart = WriteScratch("aux.chart", builder.Build());
  const std::string aux = chart + ".aux.xml";
  std::filesystem::remove(aux);

  ExpectClean(RunCommand(kPam + kGdalInfo + " -stats " + Quote(chart)), "gdalinfo -stats");
  ASSERT_TRUE(std::filesystem::exists(aux));
  const CommandResult again = RunCommand(kPam + kGdalInfo + " " + Quote(chart));
  EXPECT_NE(again.output.find("STATISTICS_MEAN="), std::string::npos) << again.output;

  CPLSetConfigOption("GDAL_PAM_ENABLED", "YES");
  {
    GDALDatasetUniquePtr dataset = OpenChart(chart);
    ASSERT_TRUE(dataset);
    dataset->SetMetadataItem("SURVEYOR", "J. Smith");
  }
  builder.SetTexts("Second edition", "");
  WriteScratch("aux.chart", builder.Build());
  GDALDatasetUniquePtr reopened = OpenChart(chart);
  CPLSetConfigOption("GDAL_PAM_ENABLED", nullptr);
  ASSERT_TRUE(reopened);
  EXPECT_STREQ(reopened->GetMetadataItem("SURVEYOR"), "J. Smith");
  EXPECT_STREQ(reopened->GetMetadataItem("PRIMARY_TEXT"), "Second edition");
  EXPECT_STREQ(CSLFetchNameValue(reopened->GetMetadata(), "PRIMARY_TEXT"), "Second edition");
  EXPECT_STREQ(CSLFetchNameValue(reopened->GetMetadata(), "SURVEYOR"), "J. Smith");
  EXPECT_EQ(ReadText(aux).find("PRIMARY_TEXT"), std::string::npos) << ReadText(aux);
}

}  // namespace
}  // namespace tilechart::test::gdal

namespace tilechart::test::gdal {
namespace {

// Every GDAL command the README shows (indented lines that start with
// "gdal"), run as written in a folder holding the charts they name: each
// finishes without a warning or an error.
TEST(TileChartReadme, GdalCommandsRunCleanly) {
  std::vector<std::string> commands;
  std::istringstream readme(ReadText(std::string(TC_SOURCE_DIR) + "/README.md"));
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("    gdal", 0) == 0) commands.push_back(line.substr(4));
  }
  ASSERT_FALSE(commands.empty()) << "no GDAL commands in the README";

  const std::string folder = ScratchPath("readme");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const Affine t = BoundsAffine(41.0, 40.0, -106.0, -105.0, 150, 100);
  WriteScratch("readme/chart.chart", Builder(CollaredChart(t, 150, 100, 10, 6, 139, 89)).Build());
  Affine east = t;
  east[0] = -105.0;
  WriteScratch("readme/west.chart", Builder(CollaredChart(t, 160, 100, 0, 0, 149, 99)).Build());
  WriteScratch("readme/east.chart", Builder(CollaredChart(east, 160, 100, 0, 0, 149, 99)).Build());
  for (const std::string &command : commands) {
    ExpectClean(RunCommand("cd " + Quote(folder) + " && " + kPam + command), command);
  }
}

}  // namespace
}  // namespace tilechart::test::gdal
