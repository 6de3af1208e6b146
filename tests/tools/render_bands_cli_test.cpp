// `tilechart render` against a reference drawn here from the chart's tiles
// read through the host library: the PNG, decoded by libpng, must hold
// exactly those pixels, for every thread count and level, on charts with
// padding, one-tile charts and charts of several bands; PIL and GDAL must
// read the same pixels from a file of many bands.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli_runner.h"
#include "host/tilechart_host.h"
#include "image_files.h"
#include "test_support.h"
#include "writer/chart_writer.h"

namespace tilechart::test {
namespace {

std::string Scratch(const std::string &name) { return scratchPath("render-bands-" + name); }

// Flat areas, lines and a sprinkle of single pixels, so that every level
// finds both long matches and literals; 255 is kept for the padding.
std::vector<uint8_t> ChartLikeImage(uint32_t width, uint32_t height) {
  std::vector<uint8_t> image(size_t{width} * height);
  uint32_t state = 0x2545F491u;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      uint8_t value = y > (x * 5) % 83 + height / 3 ? 30 : 60;
      if (x % 37 == 0 || y % 29 == 0) value = 1;
      if (state % 53 == 0) value = static_cast<uint8_t>(state % 250);
      image[size_t{y} * width + x] = value;
    }
  }
  return image;
}

tilechart::writer::Palette ChartPalette() {
  tilechart::writer::Palette palette{};
  for (size_t i = 0; i < palette.size(); ++i) {
    palette[i] = PaletteEntry{static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i),
                              static_cast<uint8_t>(255 - i), 0};
  }
  return palette;
}

tilechart::writer::Bytes ChartBytes(uint32_t width, uint32_t height, uint32_t tileWidth,
                                    uint32_t tileHeight) {
  tilechart::writer::ChartBuilder builder(10);
  builder.SetGeometry(width, height, tileWidth, tileHeight);
  builder.SetTilePalette(ChartPalette());
  builder.SetImage(ChartLikeImage(width, height), 255);
  return builder.Build();
}

std::string WriteChart(const std::string &name, uint32_t width, uint32_t height, uint32_t tileWidth,
                       uint32_t tileHeight) {
  const std::string path = Scratch(name + ".chart");
  EXPECT_TRUE(tilechart::writer::WriteFile(path, ChartBytes(width, height, tileWidth, tileHeight)));
  return path;
}

std::vector<uint8_t> FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What render must draw unreduced: the image (or the one tile `tile`,
// whole), from tiles the host library reads and decodes; `reduce` keeps
// every `reduce`th pixel of every `reduce`th row.
PaletteImage Reference(const std::string &chartPath, uint32_t reduce,
                       std::pair<int32_t, int32_t> *tile = nullptr) {
  tilechart::host::Module module(tilechart::host::DefaultModulePath());
  tilechart::host::Chart chart(module, chartPath);
  const ChartInfo &info = chart.info();
  uint64_t left = 0, top = 0, width = info.imageWidth, height = info.imageHeight;
  if (tile != nullptr) {
    left = uint64_t{info.tileWidth} * static_cast<uint32_t>(tile->first);
    top = uint64_t{info.tileHeight} * static_cast<uint32_t>(tile->second);
    width = info.tileWidth;
    height = info.tileHeight;
  }
  PaletteImage image;
  image.width = static_cast<uint32_t>((width + reduce - 1) / reduce);
  image.height = static_cast<uint32_t>((height + reduce - 1) / reduce);
  std::map<std::pair<uint64_t, uint64_t>, tilechart::host::Tile> tiles;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint64_t sx = left + uint64_t{x} * reduce, sy = top + uint64_t{y} * reduce;
      const std::pair<uint64_t, uint64_t> at{sx / info.tileWidth, sy / info.tileHeight};
      auto found = tiles.find(at);
      if (found == tiles.end()) {
        found = tiles
                    .emplace(at, chart.ReadTile(static_cast<int32_t>(at.first),
                                                static_cast<int32_t>(at.second)))
                    .first;
      }
      const uint64_t inX = sx % info.tileWidth, inY = sy % info.tileHeight;
      image.indices.push_back(
          found->second
              .pixels[static_cast<size_t>((info.tileHeight - 1 - inY) * info.tileWidth + inX)]);
    }
  }
  for (const PaletteEntry &e : info.tilePalette) image.palette.push_back({e.red, e.green, e.blue});
  return image;
}

struct RenderCase {
  const char *name;
  uint32_t width, height, tileWidth, tileHeight;
  std::vector<std::string> options;
  uint32_t reduce;
  int tileColumn = -1, tileRow = -1;  // --tile, when not -1
};
void PrintTo(const RenderCase &c, std::ostream *os) { *os << c.name; }

class RenderBands : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderBands, DecodedPngHoldsTheTilesPixels) {
  const RenderCase &c = GetParam();
  const std::string chart = WriteChart(c.name, c.width, c.height, c.tileWidth, c.tileHeight);
  const std::string out = Scratch(std::string(c.name) + ".png");
  std::vector<std::string> args = {"render", chart, "-o", out};
  args.insert(args.end(), c.options.begin(), c.options.end());
  std::pair<int32_t, int32_t> tile{c.tileColumn, c.tileRow};
  if (c.tileColumn >= 0) {
    args.push_back("--tile");
    args.push_back(std::to_string(c.tileColumn) + "," + std::to_string(c.tileRow));
  }
  if (c.reduce > 1) {
    args.push_back("--reduce");
    args.push_back(std::to_string(c.reduce));
  }
  const RunResult rendered = RunProgram(CliPath(), args, std::string("render-bands-") + c.name);
  ASSERT_EQ(rendered.exitCode, 0) << rendered.err;

  if (c.reduce > 1) {
    // Reduced: the viewer's block means, as a truecolour PNG.
    const RgbaImage expected =
        BlockMeans(Reference(chart, 1, c.tileColumn >= 0 ? &tile : nullptr), c.reduce);
    const RgbaImage decoded = ReadRgbaPng(out);
    EXPECT_EQ(decoded.width, expected.width);
    EXPECT_EQ(decoded.height, expected.height);
    EXPECT_TRUE(decoded.rgba == expected.rgba);
    return;
  }
  const PaletteImage expected = Reference(chart, 1, c.tileColumn >= 0 ? &tile : nullptr);
  const PaletteImage decoded = ReadPalettePng(out);
  EXPECT_EQ(decoded.width, expected.width);
  EXPECT_EQ(decoded.height, expected.height);
  EXPECT_TRUE(decoded.indices == expected.indices);
  EXPECT_TRUE(decoded.palette == expected.palette);
}

// A band is about a megabyte of rows: 1500 x 1400 makes three, 3000 x 1100
// four.
INSTANTIATE_TEST_SUITE_P(
    Charts, RenderBands,
    ::testing::Values(
        RenderCase{"padding", 50, 37, 16, 16, {}, 1},
        RenderCase{"padding_one_thread", 50, 37, 16, 16, {"--threads", "1"}, 1},
        RenderCase{"padding_reduced", 50, 37, 16, 16, {"--threads", "3"}, 3},
        RenderCase{"padding_last_tile_whole", 50, 37, 16, 16, {}, 1, 3, 2},
        RenderCase{"padding_last_tile_reduced", 50, 37, 16, 16, {}, 3, 3, 2},
        RenderCase{"one_tile", 16, 16, 16, 16, {}, 1},
        RenderCase{"one_tile_padded", 10, 7, 16, 16, {"--level", "12"}, 1},
        RenderCase{"bands_one_thread", 1500, 1400, 253, 254, {"--threads", "1"}, 1},
        RenderCase{"bands_threads", 1500, 1400, 253, 254, {"--threads", "5"}, 1},
        RenderCase{"bands_stored", 3000, 1100, 256, 240, {"--level", "0", "--threads", "4"}, 1},
        RenderCase{"bands_smallest", 3000, 1100, 256, 240, {"--level", "12"}, 1},
        RenderCase{"bands_reduced", 3000, 1100, 256, 240, {"--threads", "2"}, 2},
        // Each row longer than a band's megabyte: bands of one row.
        RenderCase{"rows_wider_than_a_band", 1050000, 5, 1000, 4, {"--threads", "3"}, 1}),
    [](const ::testing::TestParamInfo<RenderCase> &param) {
      return std::string(param.param.name);
    });

// Tiles decoded on four module instances make the file one thread makes,
// byte for byte, with the same messages: damaged tiles scattered over the
// grid (met by the palette render, which then starts again in truecolour
// with stripes) and the block means of --reduce, over a grid of 15 x 16
// tiles, many times the window of tiles decoded ahead.
struct EveryCoreCase {
  const char *name;
  std::vector<std::string> options;
  bool damaged;
  const char *told;  // what stderr says, when damaged
};
void PrintTo(const EveryCoreCase &c, std::ostream *os) { *os << c.name; }

class RenderOnEveryCore : public ::testing::TestWithParam<EveryCoreCase> {};

TEST_P(RenderOnEveryCore, GivesTheFileOfOneThread) {
  const EveryCoreCase &c = GetParam();
  // 15 x 16 tiles; tile number n lies at column n % 15, row 15 - n / 15.
  tilechart::writer::Bytes bytes = ChartBytes(1500, 1420, 100, 90);
  if (c.damaged) {
    for (uint32_t number : {3u, 17u, 118u, 119u, 200u, 239u}) {
      bytes = tilechart::writer::WithDamagedBlock(bytes, number, 11);
    }
    bytes = tilechart::writer::WithWrongChecksum(bytes, 64);
  }
  const std::string chart = Scratch(std::string("every-core-") + c.name + ".chart");
  writeFile(chart, bytes);
  RunResult results[2];
  std::vector<uint8_t> files[2];
  const char *threads[2] = {"1", "4"};
  for (int i = 0; i < 2; ++i) {
    const std::string out =
        Scratch(std::string("every-core-") + c.name + "-" + threads[i] + ".png");
    std::vector<std::string> args = {"render", chart, "-o", out, "--threads", threads[i]};
    args.insert(args.end(), c.options.begin(), c.options.end());
    results[i] =
        RunProgram(CliPath(), args, std::string("render-every-core-") + c.name + "-" + threads[i]);
    ASSERT_EQ(results[i].exitCode, c.damaged ? 1 : 0) << results[i].err;
    files[i] = FileBytes(out);
  }
  if (c.damaged) {
    EXPECT_NE(results[0].err.find(c.told), std::string::npos) << results[0].err;
  }
  EXPECT_EQ(results[1].err, results[0].err);
  EXPECT_FALSE(files[0].empty());
  EXPECT_TRUE(files[1] == files[0]) << files[1].size() << " bytes against " << files[0].size();
}

INSTANTIATE_TEST_SUITE_P(
    Charts, RenderOnEveryCore,
    ::testing::Values(
        EveryCoreCase{"sound", {}, false, ""},
        EveryCoreCase{"damaged", {}, true, "tile 118 (column 13, row 8)"},
        EveryCoreCase{"damaged_reduced", {"--reduce", "3"}, true, "7 tile(s) could not"},
        EveryCoreCase{
            "damaged_tile", {"--tile", "3,15", "--reduce", "2"}, true, "1 tile(s) could not"}),
    [](const auto &param) { return std::string(param.param.name); });

// Other readers than libpng: PIL and GDAL, through Debian's Python.
TEST(RenderBands, PilAndGdalReadThePixelsOfManyBands) {
  const std::string chart = WriteChart("readers", 2100, 1500, 256, 240);
  const std::string out = Scratch("readers.png");
  const RunResult rendered = RunProgram(CliPath(), {"render", chart, "-o", out}, "readers");
  ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
  const PaletteImage expected = Reference(chart, 1);
  const std::string raw = Scratch("readers.raw");
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char *>(expected.indices.data()),
             static_cast<std::streamsize>(expected.indices.size()));
  const std::string script = Scratch("readers.py");
  std::ofstream(script) << "import sys\n"
                           "from PIL import Image\n"
                           "from osgeo import gdal\n"
                           "expected = open(sys.argv[2], 'rb').read()\n"
                           "pil = Image.open(sys.argv[1])\n"
                           "print('pil', pil.mode, pil.tobytes() == expected)\n"
                           "dataset = gdal.Open(sys.argv[1])\n"
                           "band = dataset.GetRasterBand(1)\n"
                           "print('gdal', band.ReadRaster() == expected)\n";
  const RunResult read = RunProgram("/usr/bin/python3", {script, out, raw}, "readers-python");
  ASSERT_EQ(read.exitCode, 0) << read.err;
  EXPECT_EQ(read.out, "pil P True\ngdal True\n");
}

}  // namespace
}  // namespace tilechart::test
