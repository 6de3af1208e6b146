// `tilechart make` and `tilechart render`, end to end through the built
// executable: images written here with libpng and libjpeg become charts,
// the charts are checked with `verify`, and the rendered PNGs are read back
// and compared pixel by pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "image_files.h"
#include "test_support.h"
#include "writer/chart_writer.h"

namespace tilechart::test {
namespace {

std::string Scratch(const std::string &name) { return scratchPath("image-cli-" + name); }

RunResult Tool(const std::vector<std::string> &args, const std::string &tag) {
  return RunProgram(CliPath(), args, "image-cli-" + tag);
}

// Distinct colours, the first few chosen for their known gray levels.
std::vector<Colour> TestPalette(int count) {
  std::vector<Colour> palette = {{0, 0, 0},   {255, 255, 255}, {255, 0, 0},
                                 {0, 255, 0}, {0, 0, 255},     {128, 128, 128}};
  palette.resize(static_cast<size_t>(count));
  for (int i = 6; i < count; ++i) {
    palette[static_cast<size_t>(i)] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                       static_cast<uint8_t>(i * 37)};
  }
  return palette;
}

PaletteImage Pattern(uint32_t width, uint32_t height, int colours) {
  PaletteImage image{width, height, {}, TestPalette(colours)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      image.indices.push_back(static_cast<uint8_t>((x * 7 + y * 13 + x * y) % colours));
    }
  }
  return image;
}

std::string MakeFromPalettePng(const PaletteImage &image, int bitDepth, const std::string &name,
                               std::vector<std::string> extra = {}) {
  const std::string png = Scratch(name + ".png");
  const std::string chart = Scratch(name + ".chart");
  WritePalettePng(png, image, bitDepth);
  std::vector<std::string> args = {"make", png, "-o", chart, "--bounds", "50,40,-10,10"};
  args.insert(args.end(), extra.begin(), extra.end());
  const RunResult made = Tool(args, name + "-make");
  EXPECT_EQ(made.exitCode, 0) << made.err;
  return chart;
}

struct PaletteCase {
  const char *name;
  int bitDepth;
  int colours;
  uint32_t width, height;
  const char *tile;
  const char *version;
};
void PrintTo(const PaletteCase &c, std::ostream *os) { *os << c.name; }

class PaletteRoundTrip : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(PaletteRoundTrip, RenderGivesBackTheIndicesAndPaletteExactly) {
  const PaletteCase &c = GetParam();
  const PaletteImage source = Pattern(c.width, c.height, c.colours);
  const std::string chart =
      MakeFromPalettePng(source, c.bitDepth, c.name, {"--tile", c.tile, "--version", c.version});

  const RunResult verified = Tool({"verify", chart}, std::string(c.name) + "-verify");
  EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;

  const std::string out = Scratch(std::string(c.name) + "-render.png");
  const RunResult rendered = Tool({"render", chart, "-o", out}, std::string(c.name) + "-render");
  ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
  const PaletteImage back = ReadPalettePng(out);
  EXPECT_EQ(back.width, c.width);
  EXPECT_EQ(back.height, c.height);
  EXPECT_EQ(back.indices, source.indices);
  ASSERT_EQ(back.palette.size(), 256u);
  for (size_t i = 0; i < source.palette.size(); ++i) {
    EXPECT_EQ(back.palette[i], source.palette[i]) << "palette entry " << i;
  }
}

// Grids that leave padding at the right and bottom, that fit exactly, and a
// single tile larger than the image; packed palette depths; old and new
// format versions (with and without checksums).
INSTANTIATE_TEST_SUITE_P(
    Images, PaletteRoundTrip,
    ::testing::Values(PaletteCase{"eight_bit_padded", 8, 200, 37, 29, "8x6", "10"},
                      PaletteCase{"four_bit_v3", 4, 16, 20, 13, "7x5", "3"},
                      PaletteCase{"one_bit_one_tile", 1, 2, 9, 17, "256x240", "11"},
                      PaletteCase{"exact_grid_v1", 8, 256, 32, 24, "16x8", "1"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(RenderPalettes, AltAndGrayComeFromTheModulesAltPalette) {
  const PaletteImage source = Pattern(12, 10, 6);
  const std::string chart = MakeFromPalettePng(source, 8, "palettes");

  const std::string alt = Scratch("palettes-alt.png");
  ASSERT_EQ(Tool({"render", chart, "-o", alt, "--palette", "alt"}, "alt").exitCode, 0);
  const PaletteImage altBack = ReadPalettePng(alt);
  EXPECT_EQ(altBack.indices, source.indices);
  for (size_t i = 0; i < source.palette.size(); ++i)
    EXPECT_EQ(altBack.palette[i], source.palette[i]);

  // Gray levels the module derives for black, white, red, green, blue and
  // mid gray.
  const std::string gray = Scratch("palettes-gray.png");
  ASSERT_EQ(Tool({"render", chart, "-o", gray, "--palette", "gray"}, "gray").exitCode, 0);
  const PaletteImage grayBack = ReadPalettePng(gray);
  EXPECT_EQ(grayBack.indices, source.indices);
  const uint8_t levels[] = {0, 255, 76, 150, 28, 39};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(grayBack.palette[i], (Colour{levels[i], levels[i], levels[i]})) << "entry " << i;
  }
}

// True-colour sources go through quantisation; the rendered colours are
// compared with the source pixel by pixel.
struct TrueColourCase {
  const char *name;
  const char *kind;  // "png1", "png3", "png4", "jpeg"
  double meanTolerance;
};
void PrintTo(const TrueColourCase &c, std::ostream *os) { *os << c.name; }

class QuantisedImages : public ::testing::TestWithParam<TrueColourCase> {};

TEST_P(QuantisedImages, MakeAChartThatVerifiesAndRendersCloseToTheSource) {
  const TrueColourCase &c = GetParam();
  const std::string kind = c.kind;
  const uint32_t width = 40;
  const uint32_t height = 30;
  // Four flat colours for PNGs (few enough to keep exactly); a smooth
  // gradient for the JPEG. Expected colours as RGB.
  std::vector<uint8_t> rgb;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if (kind == "jpeg") {
        rgb.insert(rgb.end(), {static_cast<uint8_t>(x * 6), static_cast<uint8_t>(y * 8),
                               static_cast<uint8_t>(200 - x * 2)});
      } else if (kind == "png1") {
        const uint8_t v = (x / 10 + y / 15) % 2 == 0 ? 30 : 220;
        rgb.insert(rgb.end(), {v, v, v});
      } else {
        static const uint8_t kColours[4][3] = {
            {200, 30, 10}, {10, 120, 240}, {250, 250, 0}, {20, 20, 20}};
        const uint8_t *colour = kColours[(x / 10 + 2 * (y / 15)) % 4];
        rgb.insert(rgb.end(), colour, colour + 3);
      }
    }
  }
  const std::string file = Scratch(std::string(c.name) + (kind == "jpeg" ? ".jpg" : ".png"));
  std::vector<uint8_t> expected = rgb;
  if (kind == "jpeg") {
    WriteJpeg(file, width, height, rgb, 95);
  } else if (kind == "png1") {
    std::vector<uint8_t> gray;
    for (size_t i = 0; i < rgb.size(); i += 3) gray.push_back(rgb[i]);
    WriteTrueColourPng(file, width, height, 1, gray);
  } else if (kind == "png3") {
    WriteTrueColourPng(file, width, height, 3, rgb);
  } else {
    // Fully transparent pixels in the top-left corner are laid on white.
    std::vector<uint8_t> rgba;
    for (size_t i = 0, p = 0; i < rgb.size(); i += 3, ++p) {
      const bool clear = p % width < 5 && p / width < 5;
      rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], clear ? uint8_t{0} : uint8_t{255}});
      if (clear) expected[i] = expected[i + 1] = expected[i + 2] = 255;
    }
    WriteTrueColourPng(file, width, height, 4, rgba);
  }

  const std::string chart = Scratch(std::string(c.name) + ".chart");
  const RunResult made = Tool({"make", file, "-o", chart, "--tile", "16x16", "--corners",
                               "0,0,50,-10;0,29,40,-10;39,0,50,10;39,29,40,10"},
                              std::string(c.name) + "-make");
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const RunResult verified = Tool({"verify", chart}, std::string(c.name) + "-verify");
  EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;

  const std::string out = Scratch(std::string(c.name) + "-render.png");
  ASSERT_EQ(Tool({"render", chart, "-o", out}, std::string(c.name) + "-render").exitCode, 0);
  const PaletteImage back = ReadPalettePng(out);
  ASSERT_EQ(back.width, width);
  ASSERT_EQ(back.height, height);
  double total = 0;
  for (size_t p = 0; p < back.indices.size(); ++p) {
    const Colour &got = back.palette[back.indices[p]];
    total += std::abs(got.red - expected[3 * p]) + std::abs(got.green - expected[3 * p + 1]) +
             std::abs(got.blue - expected[3 * p + 2]);
  }
  EXPECT_LE(total / (3.0 * static_cast<double>(back.indices.size())), c.meanTolerance);
}

INSTANTIATE_TEST_SUITE_P(Sources, QuantisedImages,
                         ::testing::Values(TrueColourCase{"gray_png", "png1", 1.0},
                                           TrueColourCase{"rgb_png", "png3", 1.0},
                                           TrueColourCase{"rgba_png", "png4", 1.0},
                                           TrueColourCase{"rgb_jpeg", "jpeg", 4.0}),
                         [](const auto &param) { return std::string(param.param.name); });

// Output sizes and samples of --tile and --reduce over a 37 x 29 image in
// 8 x 6 tiles (a 5 x 5 grid reaching 3 columns and 1 row beyond the image).
struct ViewCase {
  const char *name;
  std::vector<std::string> args;
  uint32_t left, top, width, height, step;  // source region and sampling
};
void PrintTo(const ViewCase &c, std::ostream *os) { *os << c.name; }

class RenderViews : public ::testing::TestWithParam<ViewCase> {};

TEST_P(RenderViews, GiveTheRightSizeAndSamples) {
  const ViewCase &c = GetParam();
  // Each case makes its own chart: ctest runs the cases side by side.
  const PaletteImage source = Pattern(37, 29, 200);
  const std::string chart =
      MakeFromPalettePng(source, 8, std::string("views-source-") + c.name, {"--tile", "8x6"});
  const std::string out = Scratch(std::string("views-") + c.name + ".png");
  std::vector<std::string> args = {"render", chart, "-o", out};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunResult rendered = Tool(args, std::string("views-") + c.name);
  ASSERT_EQ(rendered.exitCode, 0) << rendered.err;

  // The region drawn, unreduced; beyond the image the writer fills tiles
  // with index 0.
  PaletteImage region{c.width, c.height, {}, source.palette};
  for (uint32_t y = 0; y < c.height; ++y) {
    for (uint32_t x = 0; x < c.width; ++x) {
      const uint32_t sx = c.left + x, sy = c.top + y;
      region.indices.push_back(sx < source.width && sy < source.height
                                   ? source.indices[sy * source.width + sx]
                                   : uint8_t{0});
    }
  }
  if (c.step == 1) {
    const PaletteImage back = ReadPalettePng(out);
    ASSERT_EQ(back.width, c.width);
    ASSERT_EQ(back.height, c.height);
    EXPECT_TRUE(back.indices == region.indices);
    return;
  }
  // Reduced as the viewer reduces: block means, not every Nth pixel.
  const RgbaImage back = ReadRgbaPng(out);
  const RgbaImage want = BlockMeans(region, c.step);
  ASSERT_EQ(back.width, (c.width + c.step - 1) / c.step);
  ASSERT_EQ(back.height, (c.height + c.step - 1) / c.step);
  EXPECT_TRUE(back.rgba == want.rgba);
}

// A one-pixel grid line every 4 pixels survives --reduce 4 as a lighter
// line, where keeping every 4th pixel drops it or keeps it whole.
TEST(RenderReduce, KeepsThinLinesAsTheViewerDoes) {
  PaletteImage grid{32, 16, {}, {{255, 255, 255}, {0, 0, 0}}};
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 32; ++x) grid.indices.push_back(x % 4 == 1 ? 1 : 0);
  }
  const std::string chart = MakeFromPalettePng(grid, 8, "reduce-grid", {"--tile", "16x16"});
  const std::string out = Scratch("reduce-grid.png");
  ASSERT_EQ(Tool({"render", chart, "-o", out, "--reduce", "4"}, "reduce-grid").exitCode, 0);
  const RgbaImage back = ReadRgbaPng(out);
  ASSERT_EQ(back.width, 8u);
  for (size_t p = 0; p < back.rgba.size(); p += 4) {
    EXPECT_EQ(back.rgba[p], 191) << p / 4;  // three white pixels in four
    EXPECT_EQ(back.rgba[p + 3], 255) << p / 4;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Views, RenderViews,
    ::testing::Values(ViewCase{"reduce2", {"--reduce", "2"}, 0, 0, 37, 29, 2},
                      ViewCase{"reduce100", {"--reduce", "100"}, 0, 0, 37, 29, 100},
                      ViewCase{"inner_tile", {"--tile", "1,2"}, 8, 12, 8, 6, 1},
                      ViewCase{"corner_tile_whole", {"--tile", "4,4"}, 32, 24, 8, 6, 1},
                      ViewCase{"tile_reduced", {"--tile", "4,0", "--reduce", "3"}, 32, 0, 8, 6, 3}),
    [](const auto &param) { return std::string(param.param.name); });

// The largest tile a bitmap block can take is accepted and decodes.
TEST(MakeTileLimit, AcceptsTilesOfExactlyTheDecodeRoom) {
  const PaletteImage source = Pattern(20, 30, 50);
  const std::string chart = MakeFromPalettePng(source, 8, "room", {"--tile", "11x5861"});
  EXPECT_EQ(Tool({"verify", chart}, "room-verify").exitCode, 0);
}

// Refusals: exit 2, one line on stderr, no chart written.
struct RefusalCase {
  const char *name;
  std::vector<std::string> args;  // after IMAGE -o CHART
};
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class MakeRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MakeRefusals, ExitTwoWithOneLine) {
  const RefusalCase &c = GetParam();
  // Its own source image per case: ctest runs the cases side by side.
  const std::string png = Scratch(std::string("refusal-source-") + c.name + ".png");
  WritePalettePng(png, Pattern(10, 10, 4), 8);
  std::string image = png;
  std::vector<std::string> rest = c.args;
  if (!rest.empty() && rest.front() == "IMAGE") {  // the case names its own image
    image = rest[1];
    rest.erase(rest.begin(), rest.begin() + 2);
  }
  const std::string chart = Scratch(std::string("refused-") + c.name + ".chart");
  std::filesystem::remove(chart);
  std::vector<std::string> args = {"make", image, "-o", chart};
  args.insert(args.end(), rest.begin(), rest.end());
  const RunResult made = Tool(args, std::string("refuse-") + c.name);
  EXPECT_EQ(made.exitCode, 2);
  EXPECT_EQ(made.errLines().size(), 1u) << made.err;
  EXPECT_FALSE(std::filesystem::exists(chart));
}

const std::vector<std::string> kBounds = {"--bounds", "50,40,-10,10"};

std::vector<std::string> With(std::vector<std::string> args, bool bounds = true) {
  if (bounds) args.insert(args.end(), kBounds.begin(), kBounds.end());
  return args;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, MakeRefusals,
    ::testing::Values(
        RefusalCase{"tile_256x256", With({"--tile", "256x256"})},
        RefusalCase{"tile_one_past_room", With({"--tile", "8x8059"})},
        RefusalCase{"tile_zero", With({"--tile", "0x16"})},
        RefusalCase{"tile_malformed", With({"--tile", "16"})},
        RefusalCase{"bounds_north_below_south", {"--bounds", "40,50,-10,10"}},
        RefusalCase{"bounds_latitude_beyond_pole", {"--bounds", "91,40,-10,10"}},
        RefusalCase{"bounds_longitude_beyond_180", {"--bounds", "50,40,-10,181"}},
        RefusalCase{"bounds_three_numbers", {"--bounds", "50,40,-10"}},
        RefusalCase{"bounds_not_numbers", {"--bounds", "north,40,-10,10"}},
        RefusalCase{"no_georeference", {}},
        RefusalCase{"bounds_and_corners", With({"--corners", "0,0,1,1;0,9,0,1;9,0,1,2;9,9,0,2"})},
        RefusalCase{"corners_three", {"--corners", "0,0,1,1;0,9,0,1;9,0,1,2"}},
        RefusalCase{"corner_outside_image", {"--corners", "0,0,1,1;0,10,0,1;9,0,1,2;9,9,0,2"}},
        RefusalCase{"version_12", With({"--version", "12"})},
        RefusalCase{"version_0", With({"--version", "0"})},
        RefusalCase{"title_too_long", With({"--title", std::string(128, 't')})},
        RefusalCase{"projection_unknown", With({"--projection", "utm"})},
        RefusalCase{"projection_mercator_without_bounds",
                    {"--corners", "0,0,1,1;0,9,0,1;9,0,1,2;9,9,0,2", "--projection", "mercator"}},
        RefusalCase{"projection_mercator_to_the_pole",
                    {"--bounds", "90,40,-10,10", "--projection", "mercator"}},
        RefusalCase{"title_beyond_latin1", With({"--title", "\xe6\x97\xa5\xe6\x9c\xac"})},
        RefusalCase{"missing_image", With({"IMAGE", "/nonexistent/none.png"})},
        RefusalCase{"not_an_image", With({"IMAGE", "/etc/hostname"})}),
    [](const auto &param) { return std::string(param.param.name); });

// A damaged tile is named on stderr and drawn as the viewer draws it, in
// red and white stripes (a truecolour PNG, since the palette cannot hold
// them); every other tile is drawn as stored, and render exits 1.
struct DamageCase {
  const char *name;
  bool checksum;  // else a damaged zlib stream
};
void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

class RenderDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(RenderDamage, NamesTheTileDrawsItInStripesAndExitsOne) {
  const DamageCase &c = GetParam();
  const uint32_t width = 24;
  const uint32_t height = 18;
  std::vector<uint8_t> pixels;
  for (uint32_t i = 0; i < width * height; ++i) pixels.push_back(static_cast<uint8_t>(1 + i % 250));
  tilechart::writer::ChartBuilder builder(10);
  builder.SetGeometry(width, height, 8, 6).SetImage(pixels);
  // Column 2, row 0 (from the top) of the 3 x 3 grid: tile number 8.
  const tilechart::writer::Bytes sound = builder.Build();
  const tilechart::writer::Bytes damaged = c.checksum
                                               ? tilechart::writer::WithWrongChecksum(sound, 8)
                                               : tilechart::writer::WithDamagedBlock(sound, 8, 5);
  const std::string chart = Scratch(std::string("damaged-") + c.name + ".chart");
  writeFile(chart, damaged);

  const std::string out = Scratch(std::string("damaged-") + c.name + ".png");
  const RunResult rendered = Tool({"render", chart, "-o", out}, std::string("damaged-") + c.name);
  EXPECT_EQ(rendered.exitCode, 1);
  EXPECT_NE(rendered.err.find("column 2, row 0"), std::string::npos) << rendered.err;

  EXPECT_NE(rendered.err.find("red and white stripes"), std::string::npos) << rendered.err;

  // The sound chart's colours, for the tiles that are not damaged.
  const std::string soundChart = Scratch(std::string("damaged-") + c.name + "-sound.chart");
  writeFile(soundChart, sound);
  const std::string soundOut = Scratch(std::string("damaged-") + c.name + "-sound.png");
  ASSERT_EQ(Tool({"render", soundChart, "-o", soundOut}, "damaged-sound").exitCode, 0);
  const PaletteImage reference = ReadPalettePng(soundOut);

  const RgbaImage back = ReadRgbaPng(out);
  ASSERT_EQ(back.width, width);
  ASSERT_EQ(back.height, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const bool inDamaged = x >= 16 && y < 6;
      const bool red = (x + y) / 8 % 2 == 0;
      const Colour want = !inDamaged ? reference.palette[reference.indices[y * width + x]]
                          : red      ? Colour{208, 0, 0}
                                     : Colour{255, 255, 255};
      const uint8_t *got = &back.rgba[(size_t{y} * width + x) * 4];
      ASSERT_EQ(got[0], want.red) << "at " << x << ", " << y;
      ASSERT_EQ(got[1], want.green) << "at " << x << ", " << y;
      ASSERT_EQ(got[2], want.blue) << "at " << x << ", " << y;
      ASSERT_EQ(got[3], 255) << "at " << x << ", " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, RenderDamage,
                         ::testing::Values(DamageCase{"checksum", true},
                                           DamageCase{"stream", false}),
                         [](const auto &param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tilechart::test
