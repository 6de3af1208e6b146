// What a chart keeps when copied to a chart, directly or through a GeoTIFF
// and back: its margins, both texts, the scale class, and both palettes
// where the copy keeps its indices.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gdal_test_support.h"

namespace tilechart::test::gdal {
namespace {

namespace tw = tilechart::writer;

// An absent item reads as an empty string, so the comparisons below need no null checks. The text
// is copied because the pointer belongs to the dataset.
std::string Item(GDALDataset &d, const char *name, const char *domain = "") {
  const char *value = d.GetMetadataItem(name, domain);
  return value == nullptr ? "" : value;
}

// Reads a chart as its single band of palette indices. A failure gives an empty vector, which
// cannot equal the pixels of a real image, so callers need no separate check.
std::vector<uint8_t> Indices(const std::string &path) {
  const char *const options[] = {"RGBA=NO", nullptr};
  GDALDatasetUniquePtr d(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER, nullptr, options));
  if (!d) return {};
  const int w = d->GetRasterXSize(), h = d->GetRasterYSize();
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
  if (d->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, pixels.data(), w, h, GDT_Byte, 0, 0) !=
      CE_None) {
    return {};
  }
  return pixels;
}

TEST(TileChartCopies, KeepMarginsTextsScaleClassAndPalettes) {
  ChartPlan plan;
  plan.width = 160;
  plan.height = 120;
  plan.tileWidth = 64;
  plan.tileHeight = 48;
  // The corners stand inside the image, which is what gives the chart margins: left 12, top 9,
  // right 160 - 147 = 13 and bottom 120 - 109 = 11.
  plan.corners = CornersAt(BoundsAffine(41, 40, -106, -104.5, 160, 120), 12, 9, 147, 109);
  plan.pixels = PatternImage(160, 120);
  tw::ChartBuilder builder = Builder(plan);
  tw::Palette alt{};
  for (size_t i = 0; i < alt.size(); ++i) {
    // The entries follow a pattern of their own, fourth bytes included, so that an alternative
    // palette rebuilt from the tile palette could not pass for the stored one.
    alt[i] = PaletteEntry{static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2),
                          static_cast<uint8_t>(i), static_cast<uint8_t>(i / 3)};
  }
  builder.SetAltPalette(alt);
  builder.SetTexts("Baie des Chaleurs", "sondes en m\xe8tres");  // Latin-1
  builder.Header().mapClass = 4;                                 // 1:25000
  const std::string source = WriteScratch("keeps.chart", builder.Build());

  const std::string retiled = ScratchPath("keeps-retiled.chart");
  const std::string paletteTif = ScratchPath("keeps-palette.tif");
  const std::string paletteBack = ScratchPath("keeps-palette-back.chart");
  const std::string rgbaTif = ScratchPath("keeps-rgba.tif");
  const std::string rgbaBack = ScratchPath("keeps-rgba-back.chart");
  for (const std::string &f : {retiled, paletteTif, paletteBack, rgbaTif, rgbaBack}) {
    // A file left by an earlier run must not pass for the output of a command that wrote nothing.
    std::filesystem::remove(f);
  }
  const std::string translate = kGdalTranslate + " -q ";
  // The new block size differs from the source's 64 x 48, so the pixels have to be cut into other
  // tiles and the indices must survive that.
  ExpectClean(RunCommand(translate + "-of TileChart -co BLOCKXSIZE=32 -co BLOCKYSIZE=40 " +
                         Quote(source) + " " + Quote(retiled)),
              "chart to chart");
  // With RGBA=NO the GeoTIFF holds indices and a colour table, from which the way back can restore
  // the same indices. The default opening used further down gives colours and alpha instead.
  ExpectClean(RunCommand(translate + "-oo RGBA=NO " + Quote(source) + " " + Quote(paletteTif)),
              "chart to palette GeoTIFF");
  ExpectClean(
      RunCommand(translate + "-of TileChart " + Quote(paletteTif) + " " + Quote(paletteBack)),
      "palette GeoTIFF to chart");
  ExpectClean(RunCommand(translate + Quote(source) + " " + Quote(rgbaTif)), "chart to GeoTIFF");
  ExpectClean(RunCommand(translate + "-of TileChart " + Quote(rgbaTif) + " " + Quote(rgbaBack)),
              "GeoTIFF to chart");

  GDALDatasetUniquePtr original(GDALDataset::Open(source.c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(original);
  // Fixing the original's margins as text keeps the later comparisons from passing on two empty
  // strings.
  ASSERT_EQ(Item(*original, "MARGINS"), "12 9 13 11");
  struct Copy {
    std::string path;
    bool indicesKept;  // else colours reduced anew: palettes of their own
  };
  for (const Copy &c : {Copy{retiled, true}, Copy{paletteBack, true}, Copy{rgbaBack, false}}) {
    GDALDatasetUniquePtr copy(GDALDataset::Open(c.path.c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(copy) << c.path;
    for (const char *item : {"MARGINS", "NEATLINE", "PRIMARY_TEXT", "SECONDARY_TEXT", "SCALE_CLASS",
                             "SCALE_DENOMINATOR"}) {
      EXPECT_EQ(Item(*copy, item), Item(*original, item)) << c.path << ": " << item;
    }
    // The collar is still the collar: four bands whose alpha leaves it out.
    EXPECT_EQ(copy->GetRasterCount(), 4) << c.path;
    if (!c.indicesKept) continue;
    EXPECT_EQ(Indices(c.path), plan.pixels) << c.path;
    EXPECT_EQ(Item(*copy, "ALT_PALETTE"), Item(*original, "ALT_PALETTE")) << c.path;
    // The default opening has four colour bands, so the tile palette has to be read through a
    // second opening as indices.
    const char *const asIndices[] = {"RGBA=NO", nullptr};
    GDALDatasetUniquePtr indices(
        GDALDataset::Open(c.path.c_str(), GDAL_OF_RASTER, nullptr, asIndices));
    ASSERT_TRUE(indices) << c.path;
    // The table belongs to the band, so `indices` must stay open while it is read.
    const GDALColorTable *tile = indices->GetRasterBand(1)->GetColorTable();
    const tw::Palette distinct = DistinctPalette();
    for (int i = 0; i < 256; ++i) {
      const GDALColorEntry *e = tile->GetColorEntry(i);
      const PaletteEntry &want = distinct[static_cast<size_t>(i)];
      // GDAL's c1, c2 and c3 are red, green and blue, while PaletteEntry stores blue first; going
      // by field name keeps the channels matched.
      ASSERT_EQ(std::vector<short>({e->c1, e->c2, e->c3}),
                std::vector<short>({want.red, want.green, want.blue}))
          << c.path << ": tile palette entry " << i;
    }
  }
}

// A cut-out of a chart carries a MARGINS item that no longer fits it; the
// neatline, reprojected onto the cut-out, gives its margins.
TEST(TileChartCopies, ACutOutTakesItsMarginsFromTheNeatline) {
  ChartPlan plan;
  plan.width = 160;
  plan.height = 120;
  plan.tileWidth = plan.tileHeight = 32;
  plan.corners = CornersAt(BoundsAffine(41, 40, -106, -104.5, 160, 120), 12, 9, 147, 109);
  plan.pixels = PatternImage(160, 120);
  const std::string source = WriteScratch("cutout.chart", Builder(plan).Build());
  const std::string cut = ScratchPath("cutout-cut.chart");
  std::filesystem::remove(cut);
  ExpectClean(RunCommand(kGdalTranslate + " -q -of TileChart -srcwin 2 4 150 110 " + Quote(source) +
                         " " + Quote(cut)),
              "cut-out");
  GDALDatasetUniquePtr copy(GDALDataset::Open(cut.c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(copy);
  EXPECT_EQ(Item(*copy, "MARGINS"), "10 5 5 5");
}

}  // namespace
}  // namespace tilechart::test::gdal
