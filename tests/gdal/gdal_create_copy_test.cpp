// Charts written by the TileChart driver's CreateCopy, through GDAL's own
// tools: gdal_translate -of TileChart and gdalwarp -of TileChart.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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

// What a GeoTIFF source is made of.
struct Source {
  int width = 0;
  int height = 0;
  // Each band holds width x height bytes, whatever `type` says; GDAL converts them when they are
  // written.
  std::vector<std::vector<uint8_t>> bands;  // top row first
  GDALDataType type = GDT_Byte;
  bool palette = false;              // band 1 gets DistinctPalette as its colour table
  // Six terms in GDAL's order: x origin, x per column, x per line, y origin, y per column, y per
  // line.
  std::vector<double> geotransform;  // empty: none
  int epsg = 0;                      // 0: no coordinate system
  std::vector<std::pair<std::string, std::string>> metadata;
};

// Returns the path even when the file could not be made, so the failure shows in the command that
// reads it. The dataset closes on return, which puts the file on disk before another process opens
// it.
std::string WriteGeoTiff(const std::string &name, const Source &s) {
  const std::string path = ScratchPath(name);
  GDALDriver *gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  GDALDatasetUniquePtr out(gtiff->Create(path.c_str(), s.width, s.height,
                                         static_cast<int>(s.bands.size()), s.type, nullptr));
  if (!out) return path;
  for (size_t b = 0; b < s.bands.size(); ++b) {
    // RasterIO takes a pointer to non-const data even when it writes, hence the copy of the
    // constant source band.
    std::vector<uint8_t> pixels = s.bands[b];
    GDALRasterBand *band = out->GetRasterBand(static_cast<int>(b) + 1);
    if (band->RasterIO(GF_Write, 0, 0, s.width, s.height, pixels.data(), s.width, s.height,
                       GDT_Byte, 0, 0) != CE_None) {
      // ADD_FAILURE marks the test as failed and goes on; the ASSERT macros need a function that
      // returns void.
      ADD_FAILURE() << "cannot write " << path;
    }
  }
  if (s.palette) {
    GDALColorTable table;
    const tw::Palette colours = DistinctPalette();
    for (int i = 0; i < 256; ++i) {
      const PaletteEntry &e = colours[static_cast<size_t>(i)];
      const GDALColorEntry entry{e.red, e.green, e.blue, 255};
      table.SetColorEntry(i, &entry);
    }
    out->GetRasterBand(1)->SetColorTable(&table);
  }
  if (!s.geotransform.empty()) {
    std::vector<double> t = s.geotransform;
    out->SetGeoTransform(t.data());
  }
  if (s.epsg != 0) {
    OGRSpatialReference srs;
    srs.importFromEPSG(s.epsg);
    out->SetSpatialRef(&srs);
  }
  for (const auto &[key, value] : s.metadata) out->SetMetadataItem(key.c_str(), value.c_str());
  return path;
}

Source PaletteSource(int width, int height) {
  Source s;
  s.width = width;
  s.height = height;
  std::vector<uint8_t> pixels =
      PatternImage(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  s.bands = {pixels};
  s.palette = true;
  // At 0.005 degrees a pixel, 300 x 200 pixels cover longitudes -106 to -104.5 and latitudes 41 to
  // 40.
  s.geotransform = {-106.0, 0.005, 0, 41.0, 0, -0.005};
  s.epsg = 4326;
  return s;
}

// Six colours in vertical stripes, in UTM zone 13 north.
Source UtmRgbSource() {
  Source s;
  s.width = 180;
  s.height = 120;
  const uint8_t colours[6][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200},
                                 {240, 240, 0}, {0, 240, 240}, {20, 20, 20}};
  s.bands.assign(3, std::vector<uint8_t>(static_cast<size_t>(s.width) * s.height));
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      for (int b = 0; b < 3; ++b) {
        // The stripes are 30 columns wide, and the order of colours moves on by one every 40
        // lines: at x = 170, y = 50 the index is (5 + 1) % 6 = 0. Lines can thus not be mixed up
        // unnoticed, as they could with plain stripes.
        s.bands[static_cast<size_t>(b)][static_cast<size_t>(y * s.width + x)] =
            colours[(x / 30 + y / 40) % 6][b];
      }
    }
  }
  s.geotransform = {480000.0, 30.0, 0, 4520000.0, 0, -30.0};
  s.epsg = 32613;
  return s;
}

// The result has six terms, or none when the file does not open or has no affine georeference;
// callers check the size before they index it.
std::vector<double> Geotransform(const std::string &path) {
  GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
  std::vector<double> t(6, 0.0);
  if (!dataset || dataset->GetGeoTransform(t.data()) != CE_None) return {};
  return t;
}

// The largest distance, in pixels of `a`, between where two geotransforms
// put the centres of the four corner pixels of a width x height image.
double CornerDistancePixels(const std::vector<double> &a, const std::vector<double> &b, int width,
                            int height) {
  double worst = 0;
  for (double pixel : {0.5, width - 0.5}) {
    for (double line : {0.5, height - 0.5}) {
      const double dx = (a[0] + a[1] * pixel + a[2] * line) - (b[0] + b[1] * pixel + b[2] * line);
      const double dy = (a[3] + a[4] * pixel + a[5] * line) - (b[3] + b[4] * pixel + b[5] * line);
      // Each axis is divided by the pixel size of `a` along it, so a[1] and a[5] must not be zero.
      // A longitude off by 0.005 with a[1] = 0.005 counts as one pixel; the sign of a[5] does not
      // matter.
      worst = std::max({worst, std::fabs(dx / a[1]), std::fabs(dy / a[5])});
    }
  }
  return worst;
}

// The largest difference, over red, green and blue, between a chart's
// colours and a source's first three bands.
int WorstColourDifference(const std::string &chart, const Source &source) {
  const char *rgbaOption[] = {"RGBA=YES", nullptr};
  GDALDatasetUniquePtr rgba(GDALDataset::Open(chart.c_str(), GDAL_OF_RASTER, nullptr, rgbaOption));
  if (!rgba) return 256;
  int worst = 0;
  for (int b = 0; b < 3; ++b) {
    std::vector<uint8_t> values(source.bands[0].size());
    if (rgba->GetRasterBand(b + 1)->RasterIO(GF_Read, 0, 0, source.width, source.height,
                                             values.data(), source.width, source.height, GDT_Byte,
                                             0, 0) != CE_None) {
      return 256;
    }
    for (size_t i = 0; i < values.size(); ++i) {
      // Both bytes are promoted to int before the subtraction, so 10 - 12 is -2 and counts as 2
      // rather than wrapping to 254.
      worst = std::max(worst, std::abs(values[i] - source.bands[static_cast<size_t>(b)][i]));
    }
  }
  return worst;
}

// Nothing the copy may leave beside its target: the target itself and any
// temporary file.
void ExpectNothingLeft(const std::string &target) {
  EXPECT_FALSE(std::filesystem::exists(target)) << target;
  const std::filesystem::path folder = std::filesystem::path(target).parent_path();
  // The dot after the target's name limits the search to names built from it. The match may start
  // anywhere in a name, so a temporary file with a prefix before the target's name is found too.
  const std::string stem = std::filesystem::path(target).filename().string() + ".";
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.find(stem) != std::string::npos && name.find(".partial") != std::string::npos)
        << "left behind: " << name;
  }
}

struct RoundTripCase {
  const char *name;
  std::vector<double> geotransform;
};

// GoogleTest calls this to print a parameter; without it a failure would show the bytes of the
// struct.
void PrintTo(const RoundTripCase &c, std::ostream *os) { *os << c.name; }

class TileChartRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Goes from GeoTIFF to chart and back, then compares pixels, colours and georeference with the
// source. Blocks of 64 x 48 do not divide 300 x 200 evenly, so the tiles of the last column and
// line are partly filled.
TEST_P(TileChartRoundTrip, PaletteGeoTiffComesBackEqual) {
  Source source = PaletteSource(300, 200);
  source.geotransform = GetParam().geotransform;
  const std::string name = GetParam().name;
  const std::string tif = WriteGeoTiff("copy-" + name + ".tif", source);
  const std::string chart = ScratchPath("copy-" + name + ".chart");
  const std::string back = ScratchPath("copy-" + name + "-back.tif");
  for (const std::string &f : {chart, back}) std::filesystem::remove(f);

  const CommandResult made = RunCommand(kGdalTranslate + " -of TileChart -co BLOCKXSIZE=64 " +
                                        "-co BLOCKYSIZE=48 " + Quote(tif) + " " + Quote(chart));
  ExpectClean(made, "to a chart");
  // This run leaves out -q, so that the tool prints its progress and the test can see that it
  // reaches the end.
  EXPECT_NE(made.output.find("100 - done"), std::string::npos) << made.output;
  ExpectClean(RunCommand(kGdalTranslate + " -q " + Quote(chart) + " " + Quote(back)),
              "back to GeoTIFF");

  GDALDatasetUniquePtr written(GDALDataset::Open(chart.c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(written);
  int blockWidth = 0, blockHeight = 0;
  written->GetRasterBand(1)->GetBlockSize(&blockWidth, &blockHeight);
  EXPECT_EQ(blockWidth, 64);
  EXPECT_EQ(blockHeight, 48);

  int width = 0, height = 0;
  // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of two vectors of
  // 60,000 bytes.
  EXPECT_TRUE(ReadBand(back, &width, &height) == source.bands[0]) << "pixels differ";
  GDALDatasetUniquePtr returned(GDALDataset::Open(back.c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(returned);
  const GDALColorTable *colours = returned->GetRasterBand(1)->GetColorTable();
  ASSERT_NE(colours, nullptr);
  const tw::Palette palette = DistinctPalette();
  for (int i = 0; i < 256; ++i) {
    const GDALColorEntry *e = colours->GetColorEntry(i);
    const PaletteEntry &p = palette[static_cast<size_t>(i)];
    // The outer parentheses are needed because the preprocessor would split the braced lists at
    // their commas.
    ASSERT_EQ((std::array<int, 3>{e->c1, e->c2, e->c3}),
              (std::array<int, 3>{p.red, p.green, p.blue}))
        << "entry " << i;
  }
  const std::vector<double> t = Geotransform(back);
  ASSERT_EQ(t.size(), 6u);
  // The chart stores corners rather than a geotransform, so the terms come back through a fit and
  // are compared by where they put the corners. The limit of 0.01 pixel is 0.00005 degrees in the
  // north-up case.
  EXPECT_LT(CornerDistancePixels(source.geotransform, t, 300, 200), 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Georeferences, TileChartRoundTrip,
    ::testing::Values(RoundTripCase{"north-up", {-106.0, 0.005, 0, 41.0, 0, -0.005}},
                      RoundTripCase{"rotated", {-106.0, 0.004, 0.0009, 41.0, 0.0007, -0.005}},
                      // 175 E to 170 W: the chart's longitudes run on past 180.
                      RoundTripCase{"antimeridian", {175.0, 0.05, 0, 10.0, 0, -0.05}}),
    [](const auto &p) {
      // GoogleTest allows only letters, digits and underscores in these names, so "north-up"
      // becomes "northup".
      std::string name = p.param.name;
      name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
      return name;
    });

// Without options the chart takes its texts from the source's metadata. An option wins over the
// source even when it is empty: SECONDARY_TEXT= clears "Survey of 1890" instead of falling back to
// it.
TEST(TileChartCreateCopy, CreationOptionsAndSourceTextsReachTheHeader) {
  Source source = PaletteSource(64, 64);
  source.metadata = {{"PRIMARY_TEXT", "Sheet 12"}, {"SECONDARY_TEXT", "Survey of 1890"}};
  const std::string tif = WriteGeoTiff("copy-texts.tif", source);
  struct Case {
    const char *name;
    const char *options;
    std::vector<std::pair<const char *, const char *>> expected;
  };
  // The text with spaces is in single quotes because the command goes through a shell. It is given
  // as UTF-8 and must be read back as the same UTF-8 bytes.
  const Case cases[] = {
      {"defaults",
       "",
       {{"FORMAT_VERSION", "10"},
        {"PRIMARY_TEXT", "Sheet 12"},
        {"SECONDARY_TEXT", "Survey of 1890"},
        {"SCALE", "unknown"}}},
      {"options",
       "-co VERSION=5 -co SCALE_CLASS=4 -co 'PRIMARY_TEXT=Caf\xC3\xA9 du port' "
       "-co SECONDARY_TEXT=",
       {{"FORMAT_VERSION", "5"},
        {"PRIMARY_TEXT", "Caf\xC3\xA9 du port"},
        {"SECONDARY_TEXT", ""},
        {"SCALE", "1:25000"}}},
  };
  for (const Case &c : cases) {
    const std::string chart = ScratchPath(std::string("copy-texts-") + c.name + ".chart");
    std::filesystem::remove(chart);
    ExpectClean(RunCommand(kGdalTranslate + " -q -of TileChart " + c.options + " " + Quote(tif) +
                           " " + Quote(chart)),
                c.name);
    GDALDatasetUniquePtr dataset(GDALDataset::Open(chart.c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(dataset) << c.name;
    for (const auto &[key, value] : c.expected) {
      const char *got = dataset->GetMetadataItem(key);
      ASSERT_NE(got, nullptr) << c.name << " " << key;
      EXPECT_STREQ(got, value) << c.name << " " << key;
    }
  }
}

// Corners of a projected source land where gdaltransform, GDAL's own
// reprojection, puts the centres of its corner pixels; the colours survive
// the reduction to a palette.
TEST(TileChartCreateCopy, ProjectedRgbSourceCornersMatchGdalTransform) {
  const Source source = UtmRgbSource();
  const std::string tif = WriteGeoTiff("copy-utm.tif", source);
  const std::string chart = ScratchPath("copy-utm.chart");
  std::filesystem::remove(chart);
  ExpectClean(RunCommand(kGdalTranslate + " -q -of TileChart " + Quote(tif) + " " + Quote(chart)),
              "to a chart");

  // The four points are pixel centres of the 180 x 120 image, in the order of the chart's tie
  // points: top left, bottom left, top right, bottom right. The doubled backslashes leave the
  // newlines for the shell's printf to make.
  const std::string centres = "0.5 0.5\\n0.5 119.5\\n179.5 0.5\\n179.5 119.5\\n";
  const CommandResult transformed = RunCommand("printf '" + centres + "' | " + kGdalTransform +
                                               " -t_srs EPSG:4326 " + Quote(tif));
  ASSERT_EQ(transformed.exitCode, 0) << transformed.output;
  std::istringstream lines(transformed.output);
  // GCPS=YES has the driver publish the stored corners as tie points, so they are compared
  // directly and not through a fitted map.
  const char *gcpOption[] = {"GCPS=YES", nullptr};
  GDALDatasetUniquePtr dataset(
      GDALDataset::Open(chart.c_str(), GDAL_OF_RASTER, nullptr, gcpOption));
  ASSERT_TRUE(dataset);
  ASSERT_EQ(dataset->GetGCPCount(), 4);
  for (int i = 0; i < 4; ++i) {
    double longitude = 0, latitude = 0, height = 0;
    ASSERT_TRUE(lines >> longitude >> latitude >> height) << transformed.output;
    const GDAL_GCP &gcp = dataset->GetGCPs()[i];
    // 1e-7 degrees of latitude is about a centimetre on the ground, far below the 30 metre pixels.
    EXPECT_NEAR(gcp.dfGCPX, longitude, 1e-7) << "corner " << i;
    EXPECT_NEAR(gcp.dfGCPY, latitude, 1e-7) << "corner " << i;
  }

  EXPECT_LE(WorstColourDifference(chart, source), 2);
}

// An alpha band is dropped: a chart is opaque, and the colours under
// transparent pixels are kept as they are.
TEST(TileChartCreateCopy, RgbaSourceKeepsTheColoursUnderItsAlpha) {
  Source source = UtmRgbSource();
  std::vector<uint8_t> alpha(source.bands[0].size(), 255);
  for (size_t i = 0; i < alpha.size(); ++i) {
    // The remainder is the column, so the left 90 of 180 columns become fully transparent.
    if (i % static_cast<size_t>(source.width) < 90) alpha[i] = 0;
  }
  source.bands.push_back(alpha);
  const std::string tif = WriteGeoTiff("copy-rgba.tif", source);
  const std::string chart = ScratchPath("copy-rgba.chart");
  std::filesystem::remove(chart);
  ExpectClean(RunCommand(kGdalTranslate + " -q -of TileChart " + Quote(tif) + " " + Quote(chart)),
              "to a chart");
  // Had the transparent pixels been blanked to black, the stripe 200, 30, 30 alone would differ by
  // 200. The source's fourth band takes no part in the comparison.
  EXPECT_LE(WorstColourDifference(chart, source), 2);
}

// gdalwarp writes to a chart through a VRT (the driver has no Create): the
// chart has the grid and georeference of the same warp to a GeoTIFF.
TEST(TileChartCreateCopy, GdalWarpWritesAChart) {
  const std::string tif = WriteGeoTiff("copy-warp-source.tif", UtmRgbSource());
  const std::string chart = ScratchPath("copy-warp.chart");
  const std::string reference = ScratchPath("copy-warp.tif");
  for (const std::string &f : {chart, reference}) std::filesystem::remove(f);
  // Both warps share these options, so the GeoTIFF shows the grid GDAL chooses by itself.
  // Nearest-neighbour sampling brings no blended colours into the palette.
  const std::string warp = kGdalWarp + " -q -t_srs EPSG:4326 -r near ";
  ExpectClean(RunCommand(warp + "-of TileChart " + Quote(tif) + " " + Quote(chart)), "to a chart");
  ExpectClean(RunCommand(warp + Quote(tif) + " " + Quote(reference)), "to a GeoTIFF");
  int chartWidth = 0, chartHeight = 0, width = 0, height = 0;
  ASSERT_FALSE(ReadBand(chart, &chartWidth, &chartHeight).empty());
  ASSERT_FALSE(ReadBand(reference, &width, &height).empty());
  EXPECT_EQ(chartWidth, width);
  EXPECT_EQ(chartHeight, height);
  const std::vector<double> ours = Geotransform(chart), theirs = Geotransform(reference);
  ASSERT_EQ(ours.size(), 6u);
  ASSERT_EQ(theirs.size(), 6u);
  // The reference comes first, so the distance is measured in its pixels.
  EXPECT_LT(CornerDistancePixels(theirs, ours, width, height), 0.01);
}

// A chart whose corners no affine map fits publishes RPCs: copied to a
// chart, its corners come through as they stand.
TEST(TileChartCreateCopy, ProjectiveChartKeepsItsCornersInACopy) {
  ChartPlan plan;
  plan.width = 96;
  plan.height = 64;
  plan.tileWidth = plan.tileHeight = 32;
  // Each corner gives latitude, longitude, row and column. The top edge spans 1.5 degrees and the
  // bottom edge 2.1, while an affine map keeps opposite edges equal. The best one would miss each
  // corner by 0.6 / 4 = 0.15 degrees, about 8 pixels.
  plan.corners = {Corner{41.0, -106.0, 0, 0}, Corner{40.0, -106.3, 63, 0},
                  Corner{41.0, -104.5, 0, 95}, Corner{40.0, -104.2, 63, 95}};
  plan.pixels = PatternImage(96, 64);
  const std::string source = WriteScratch("copy-projective.chart", Builder(plan).Build());
  const std::string copy = ScratchPath("copy-projective-copy.chart");
  std::filesystem::remove(copy);
  ExpectClean(RunCommand(kGdalTranslate + " -q -of TileChart " + Quote(source) + " " + Quote(copy)),
              "chart to chart");

  const char *const withGcps[] = {"GCPS=YES", nullptr};
  GDALDatasetUniquePtr before(GDALDataset::Open(source.c_str(), GDAL_OF_RASTER, nullptr, withGcps));
  GDALDatasetUniquePtr after(GDALDataset::Open(copy.c_str(), GDAL_OF_RASTER, nullptr, withGcps));
  ASSERT_TRUE(before);
  ASSERT_TRUE(after);
  ASSERT_EQ(before->GetGCPCount(), 4);
  ASSERT_EQ(after->GetGCPCount(), 4);
  for (int i = 0; i < 4; ++i) {
    const GDAL_GCP &a = before->GetGCPs()[i], &b = after->GetGCPs()[i];
    // Pixel positions must match exactly, since they are whole pixels plus a half. The degrees get
    // a small margin because they may be computed again on the way.
    EXPECT_EQ(b.dfGCPPixel, a.dfGCPPixel) << a.pszInfo;
    EXPECT_EQ(b.dfGCPLine, a.dfGCPLine) << a.pszInfo;
    EXPECT_NEAR(b.dfGCPX, a.dfGCPX, 1e-6) << a.pszInfo;
    EXPECT_NEAR(b.dfGCPY, a.dfGCPY, 1e-6) << a.pszInfo;
  }
}

// What a chart cannot hold is refused before anything is written, with the
// reason; so is a copy that fails half-way, leaving no partial file.
TEST(TileChartCreateCopy, RefusalsSayWhyAndLeaveNothing) {
  Source plain = PaletteSource(64, 64);
  plain.geotransform.clear();
  plain.epsg = 0;
  Source noSrs = PaletteSource(64, 64);
  noSrs.epsg = 0;
  Source wide = PaletteSource(64, 64);
  wide.type = GDT_Int16;
  wide.palette = false;
  Source twoBands = PaletteSource(64, 64);
  twoBands.palette = false;
  twoBands.bands.push_back(twoBands.bands[0]);
  Source gray = PaletteSource(64, 64);
  gray.palette = false;
  Source pole = PaletteSource(64, 64);
  // The top edge is at 90.1 degrees, and even the centre of the first line, at 90.0975, lies
  // beyond the pole.
  pole.geotransform = {-106.0, 0.005, 0, 90.1, 0, -0.005};
  Source polar = PaletteSource(64, 64);  // a square around the North Pole
  // 64 pixels of 31250 metres make 2,000,000 metres, so the square reaches 1,000,000 metres to
  // each side of the projection's origin, the pole. Its corners are ordinary places, and looking
  // at them alone would not reveal the pole inside.
  polar.geotransform = {-1000000.0, 31250.0, 0, 1000000.0, 0, -31250.0};
  polar.epsg = 3413;
  Source mirrored = PaletteSource(64, 64);
  mirrored.geotransform = {-106.0, -0.005, 0, 41.0, 0, -0.005};  // east to the left

  // A source too large for the tile index, never read: a VRT of no sources.
  const std::string huge = ScratchPath("copy-huge.vrt");
  {
    std::ofstream vrt(huge);
    // With 1 x 1 blocks this raster needs 10,000,000,000 tiles, more than 32 bits can count. It
    // has a colour table and a georeference, so those checks do not refuse it first. The stream
    // closes at the end of the block, before the file is used.
    vrt << "<VRTDataset rasterXSize='100000' rasterYSize='100000'>"
           "<SRS>EPSG:4326</SRS><GeoTransform>-106, 0.00001, 0, 41, 0, -0.00001</GeoTransform>"
           "<VRTRasterBand dataType='Byte' band='1'><ColorInterp>Palette</ColorInterp>"
           "<ColorTable><Entry c1='0' c2='0' c3='0' c4='255'/></ColorTable></VRTRasterBand>"
           "</VRTDataset>";
  }
  // A chart damaged in its last tile fails while it is copied.
  ChartPlan damagedPlan;
  damagedPlan.width = damagedPlan.height = 64;
  damagedPlan.tileWidth = damagedPlan.tileHeight = 32;
  damagedPlan.corners = CornersThrough(BoundsAffine(41, 40, -106, -105, 64, 64), 64, 64);
  damagedPlan.pixels = PatternImage(64, 64);
  // 64 x 64 pixels in blocks of 32 make four tiles, numbered 0 to 3. Damage in tile 3 lets the
  // copy get through the others first, so there is unfinished output that must go.
  const std::string damaged = WriteScratch(
      "copy-damaged-source.chart", tw::WithDamagedBlock(Builder(damagedPlan).Build(), 3, 10));

  struct Case {
    const char *name;
    std::string source;
    const char *options;
    const char *reason;
  };
  // The chart with an unsuitable text is also the damaged one. Its expected message is about the
  // text and not about tile 3, which shows that texts are checked before the pixels are read.
  const Case cases[] = {
      {"no-georeference", WriteGeoTiff("copy-plain.tif", plain), "", "no georeference"},
      {"no-srs", WriteGeoTiff("copy-nosrs.tif", noSrs), "", "no coordinate system"},
      {"int16", WriteGeoTiff("copy-int16.tif", wide), "", "Int16"},
      {"two-bands", WriteGeoTiff("copy-two.tif", twoBands), "", "2 bands"},
      {"gray", WriteGeoTiff("copy-gray.tif", gray), "", "no colour table"},
      {"off-the-globe", WriteGeoTiff("copy-pole.tif", pole), "", "off the globe"},
      {"mirrored", WriteGeoTiff("copy-mirrored.tif", mirrored), "", "cannot georeference"},
      {"pole", WriteGeoTiff("copy-polar.tif", polar), "", "it contains the North Pole"},
      {"text-beyond-latin1", WriteGeoTiff("copy-text.tif", PaletteSource(64, 64)),
       "-co PRIMARY_TEXT=\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5, which Latin-1 cannot hold"},
      // A chart source is read anew as its indices: the refusal still
      // names the source as given.
      {"chart-text-beyond-latin1", damaged, "-co SECONDARY_TEXT=\xce\xa9",
       "copy-damaged-source.chart: SECONDARY_TEXT holds \xce\xa9"},
      {"warp-option", WriteGeoTiff("copy-warp.tif", PaletteSource(64, 64)), "-co WARP=maybe",
       "WARP=maybe"},
      {"version", WriteGeoTiff("copy-version.tif", PaletteSource(64, 64)), "-co VERSION=12",
       "VERSION=12"},
      {"tile-size", WriteGeoTiff("copy-tile.tif", PaletteSource(64, 64)),
       "-co BLOCKXSIZE=300 -co BLOCKYSIZE=300", "a decoded tile can hold"},
      {"too-many-tiles", huge, "-co BLOCKXSIZE=1 -co BLOCKYSIZE=1", "more tiles than"},
      {"tiny-tiles", WriteGeoTiff("copy-tiny.tif", PaletteSource(64, 64)),
       "-co BLOCKXSIZE=4 -co BLOCKYSIZE=5", "tiles of 4 x 5 pixels are too small"},
      {"read-fails", damaged, "", "tile 3"},
  };
  for (const Case &c : cases) {
    const std::string target = ScratchPath(std::string("copy-refused-") + c.name + ".chart");
    // A target left by an earlier run would make the check for leftovers fail for the wrong
    // reason.
    std::filesystem::remove(target);
    const CommandResult result = RunCommand(kGdalTranslate + " -q -of TileChart " + c.options +
                                            " " + Quote(c.source) + " " + Quote(target));
    EXPECT_GT(result.exitCode, 0) << c.name << ": " << result.output;
    EXPECT_NE(result.output.find(c.reason), std::string::npos) << c.name << ": " << result.output;
    ExpectNothingLeft(target);
  }
}

}  // namespace
}  // namespace tilechart::test::gdal

namespace tilechart::test::gdal {
namespace {

// A progress callback that stops the copy half-way: the copy fails as
// interrupted and leaves nothing behind.
TEST(TileChartCreateCopy, InterruptedCopyLeavesNothing) {
  Source source = PaletteSource(64, 200);
  const std::string tif = WriteGeoTiff("copy-interrupted.tif", source);
  const std::string target = ScratchPath("copy-interrupted.chart");
  std::filesystem::remove(target);
  GDALDatasetUniquePtr input(GDALDataset::Open(tif.c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(input);
  GDALDriver *driver = GetGDALDriverManager()->GetDriverByName("TileChart");
  ASSERT_NE(driver, nullptr);
  const char *options[] = {"BLOCKXSIZE=64", "BLOCKYSIZE=32", nullptr};
  // GDAL takes a zero result as a request to stop. The lambda captures nothing, so it converts to
  // the plain function pointer that CreateCopy expects.
  const auto stopHalfWay = [](double done, const char *, void *) -> int { return done < 0.5; };
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetUniquePtr copy(driver->CreateCopy(target.c_str(), input.get(), FALSE,
                                               const_cast<char **>(options), stopHalfWay, nullptr));
  // The error number is read straight after the copy, before a later GDAL call can replace it.
  const CPLErrorNum error = CPLGetLastErrorNo();
  CPLPopErrorHandler();
  EXPECT_FALSE(copy);
  EXPECT_EQ(error, CPLE_UserInterrupt);
  ExpectNothingLeft(target);
}

// A copy killed while it writes (gdal_translate stopped by Ctrl-C, a
// SIGTERM, a SIGKILL) leaves no file: the chart is unnamed until complete.
TEST(TileChartCreateCopy, KilledCopyLeavesNothing) {
  const std::string tif = WriteGeoTiff("copy-killed.tif", PaletteSource(64, 400));
  // SIGKILL cannot be caught, so no handler could tidy up after it; the copy must have nothing to
  // tidy at that moment.
  for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
    const std::string target = ScratchPath("copy-killed-" + std::to_string(signal) + ".chart");
    std::filesystem::remove(target);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The child inherits the registered drivers and both ends of the pipe. The write end reaches
    // the callback as its data pointer.
    const pid_t pid = fork();
    if (pid == 0) {
      GDALDatasetUniquePtr input(GDALDataset::Open(tif.c_str(), GDAL_OF_RASTER));
      GDALDriver *driver = GetGDALDriverManager()->GetDriverByName("TileChart");
      const char *options[] = {"BLOCKXSIZE=64", "BLOCKYSIZE=32", nullptr};
      // Half-way through, the parent is told and the copy waits for its
      // signal.
      const auto waitHalfWay = [](double done, const char *, void *fd) -> int {
        if (done >= 0.5) {
          (void)!write(*static_cast<int *>(fd), "x", 1);
          // Waiting here keeps the copy unfinished until the signal comes, so the result does not
          // depend on timing.
          pause();
        }
        return TRUE;
      };
      GDALDatasetUniquePtr copy(driver->CreateCopy(target.c_str(), input.get(), FALSE,
                                                   const_cast<char **>(options), waitHalfWay,
                                                   &ready[1]));
      // _exit ends the child without running the exit handlers or flushing the output buffers it
      // shares with the test program. A copy that got this far would end normally and fail the
      // check on the signal.
      _exit(0);
    }
    char seen = 0;
    // The read blocks until the child is half-way, so the signal cannot arrive before the copy has
    // begun to write.
    ASSERT_EQ(read(ready[0], &seen, 1), 1);
    close(ready[0]);
    close(ready[1]);
    kill(pid, signal);
    int status = 0;
    // The folder may be searched only once the child is gone; waiting also collects its status and
    // leaves no zombie process.
    waitpid(pid, &status, 0);
    // The child must have died from the signal itself. An ordinary exit would mean that the copy
    // had ended before it was killed.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
    ExpectNothingLeft(target);
  }
}

// A target on a virtual file system is refused before anything is written
// there: the module could not open the chart once made.
TEST(TileChartCreateCopy, VirtualFileSystemTargetIsRefused) {
  const std::string tif = WriteGeoTiff("copy-vsi.tif", PaletteSource(64, 64));
  GDALDatasetUniquePtr input(GDALDataset::Open(tif.c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(input);
  GDALDriver *driver = GetGDALDriverManager()->GetDriverByName("TileChart");
  ASSERT_NE(driver, nullptr);
  const std::string target = "/vsimem/copy-vsi.chart";
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetUniquePtr copy(
      driver->CreateCopy(target.c_str(), input.get(), FALSE, nullptr, nullptr, nullptr));
  // The message is copied into a string because GDAL keeps it in a buffer of its own that later
  // errors overwrite.
  const std::string message = CPLGetLastErrorMsg();
  CPLPopErrorHandler();
  EXPECT_FALSE(copy);
  EXPECT_NE(message.find("file system only"), std::string::npos) << message;
  // An empty folder may be reported as a null list. CSLCount gives 0 for null and CSLDestroy
  // accepts it, so only the printing of the first name needs a test.
  char **left = VSIReadDir("/vsimem/");
  EXPECT_EQ(CSLCount(left), 0) << (left != nullptr ? left[0] : "");
  CSLDestroy(left);
}

}  // namespace
}  // namespace tilechart::test::gdal
