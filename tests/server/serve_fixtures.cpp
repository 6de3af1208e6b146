// Writes the charts the server tests show, made by the chart writer, into a
// folder, and prints what the tests expect of them as JSON on stdout:
//
//   DIR/charts/harbour.chart  600 x 400 pixels in tiles of 100 x 80, which
//                             do not line up with the view's 256-pixel tiles
//   DIR/charts/coast.chart    a second, smaller chart elsewhere
//   DIR/charts/notes.txt      not a chart: the server skips it
//   DIR/damaged/damaged.chart two damaged tiles among sound ones
//   DIR/damaged/nowhere.chart four corners on one place: no georeference
//   DIR/world/                four adjacent charts in the open Atlantic, an
//                             overview under them and a detailed chart over
//                             one, each with a collar; a chart across the
//                             antimeridian without a title, one near the
//                             pole, one with a name beyond ASCII, and a file
//                             that is not a chart
//
// The pixels are blocks of 50 x 50 in one palette index each, so a spot in
// the middle of a block has one known colour at every zoom level.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "writer/chart_writer.h"

namespace {

using namespace tilechart::writer;
using Json = nlohmann::ordered_json;

constexpr uint32_t kBlock = 50;

uint8_t BlockIndex(uint32_t x, uint32_t y) {
  return static_cast<uint8_t>(1 + x / kBlock + 13 * (y / kBlock));
}

Palette TilePalette() {
  Palette palette{};
  for (uint32_t i = 0; i < 256; ++i) {
    palette[i] = PaletteEntry{.blue = static_cast<uint8_t>(173 * i + 100),
                              .green = static_cast<uint8_t>(91 * i + 50),
                              .red = static_cast<uint8_t>(37 * i),
                              .fourth = 0};
  }
  return palette;
}

Palette AltPalette() {
  Palette palette{};
  for (uint32_t i = 0; i < 256; ++i) {
    palette[i] = PaletteEntry{.blue = static_cast<uint8_t>(200 - 11 * i),
                              .green = static_cast<uint8_t>(20 * i),
                              .red = static_cast<uint8_t>(255 - 37 * i),
                              .fourth = 0};
  }
  return palette;
}

struct Place {
  double north, south, west, east;
};

ChartBuilder BlockChart(uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileHeight,
                        const Place &place, const std::string &title) {
  ChartBuilder builder(10);
  builder.SetGeometry(width, height, tileWidth, tileHeight);
  builder.SetTilePalette(TilePalette());
  builder.SetAltPalette(AltPalette());
  builder.SetTexts(title, "test chart");
  builder.Header().mapClass = 0x04;  // 1:25000
  const uint32_t right = width - 1;
  const uint32_t bottom = height - 1;
  builder.SetCorner(SDK_CORNER_TOP_LEFT, CornerFromDegrees(place.north, place.west, 0, 0));
  builder.SetCorner(SDK_CORNER_BOTTOM_LEFT, CornerFromDegrees(place.south, place.west, bottom, 0));
  builder.SetCorner(SDK_CORNER_TOP_RIGHT, CornerFromDegrees(place.north, place.east, 0, right));
  builder.SetCorner(SDK_CORNER_BOTTOM_RIGHT,
                    CornerFromDegrees(place.south, place.east, bottom, right));
  std::vector<uint8_t> pixels(std::size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) pixels[std::size_t{y} * width + x] = BlockIndex(x, y);
  }
  builder.SetImage(pixels);
  return builder;
}

Json Rgb(const PaletteEntry &entry) { return Json::array({entry.red, entry.green, entry.blue}); }

// Spots in the middle of blocks, with their colours in both palettes.
Json Spots(uint32_t width, uint32_t height) {
  const Palette tile = TilePalette();
  const Palette alt = AltPalette();
  Json spots = Json::array();
  for (uint32_t y = kBlock / 2; y < height; y += 3 * kBlock) {
    for (uint32_t x = kBlock / 2; x < width; x += 4 * kBlock) {
      const uint8_t index = BlockIndex(x, y);
      spots.push_back(Json{{"x", x},
                           {"y", y},
                           {"index", index},
                           {"tile", Rgb(tile[index])},
                           {"alt", Rgb(alt[index])}});
    }
  }
  return spots;
}

Json Describe(const std::string &file, uint32_t width, uint32_t height, const Place &place) {
  return Json{{"file", file},         {"width", width},
              {"height", height},     {"north", place.north},
              {"south", place.south}, {"west", place.west},
              {"east", place.east},   {"spots", Spots(width, height)}};
}

// A world-map chart: inside its neatline (north, south, west, east, whose
// corner pixels' centres lie on those lines) one palette index, with a
// line of another every 40 pixels; around it a collar of `margin` pixels
// in a third.
constexpr uint8_t kGridLineIndex = 201;
constexpr uint8_t kCollarIndex = 250;

struct WorldChart {
  std::string file;
  std::string title;
  Place place;
  uint32_t innerWidth;
  uint32_t innerHeight;
  uint8_t fill;
  // Every pixel another colour (a smooth pattern with sharp steps), for
  // measuring resampling: `fill` is then its first index.
  bool textured = false;
};

constexpr uint32_t kMargin = 12;

Bytes CollaredChart(const WorldChart &c) {
  const uint32_t width = c.innerWidth + 2 * kMargin;
  const uint32_t height = c.innerHeight + 2 * kMargin;
  ChartBuilder builder(10);
  builder.SetGeometry(width, height, 64, 64);
  builder.SetTilePalette(TilePalette());
  builder.SetAltPalette(AltPalette());
  builder.SetTexts(c.title, "world map test chart");
  builder.Header().layoutFlags |= 1;
  builder.Header().insetLeft = kMargin;
  builder.Header().insetTop = kMargin;
  // The right and bottom insets count to the last column and row inside
  // (width - right), so one more than the collar's width.
  builder.Header().insetRight = kMargin + 1;
  builder.Header().insetBottom = kMargin + 1;
  // Degrees per pixel between the neatline's corner pixel centres, carried
  // out to the image's corner pixels.
  double east = c.place.east;
  if (east < c.place.west) east += 360;
  const double dLon = (east - c.place.west) / (c.innerWidth - 1);
  const double dLat = (c.place.north - c.place.south) / (c.innerHeight - 1);
  const double north = c.place.north + kMargin * dLat;
  const double south = c.place.south - kMargin * dLat;
  const double west = c.place.west - kMargin * dLon;
  double eastEdge = east + kMargin * dLon;
  if (eastEdge > 180) eastEdge -= 360;
  const uint32_t right = width - 1;
  const uint32_t bottom = height - 1;
  builder.SetCorner(SDK_CORNER_TOP_LEFT, CornerFromDegrees(north, west, 0, 0));
  builder.SetCorner(SDK_CORNER_BOTTOM_LEFT, CornerFromDegrees(south, west, bottom, 0));
  builder.SetCorner(SDK_CORNER_TOP_RIGHT, CornerFromDegrees(north, eastEdge, 0, right));
  builder.SetCorner(SDK_CORNER_BOTTOM_RIGHT, CornerFromDegrees(south, eastEdge, bottom, right));
  std::vector<uint8_t> pixels(std::size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const bool collar =
          x < kMargin || y < kMargin || x >= width - kMargin || y >= height - kMargin;
      const bool line = (x - kMargin) % 40 == 39 || (y - kMargin) % 40 == 39;
      const uint32_t ix = x - kMargin;
      const uint32_t iy = y - kMargin;
      const auto texture =
          static_cast<uint8_t>(c.fill + (ix / 3 + (iy / 5) * 7 + ix * iy / 97) % 48);
      pixels[std::size_t{y} * width + x] = collar       ? kCollarIndex
                                           : c.textured ? texture
                                           : line       ? kGridLineIndex
                                                        : c.fill;
    }
  }
  builder.SetImage(pixels);
  return builder.Build();
}

bool Write(const std::filesystem::path &path, const Bytes &bytes) {
  if (WriteFile(path.string(), bytes)) return true;
  std::fprintf(stderr, "serve_fixtures: cannot write %s\n", path.string().c_str());
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: serve_fixtures DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir / "charts");
  std::filesystem::create_directories(dir / "damaged");

  const Place harbour{50.5, 50.0, 10.0, 11.0};
  const Place coast{-33.75, -34.0, 151.0, 151.25};
  const Place damagedPlace{45.0, 44.9, -63.2, -63.0};
  const Bytes sound = BlockChart(300, 200, 100, 100, damagedPlace, "Damaged bay").Build();
  const Bytes damaged = WithDamagedBlock(WithWrongChecksum(sound, 1), 4, 3);
  if (!Write(dir / "charts" / "harbour.chart",
             BlockChart(600, 400, 100, 80, harbour, "Harbour approaches").Build()) ||
      !Write(dir / "charts" / "coast.chart",
             BlockChart(300, 300, 128, 128, coast, "Coast survey").Build()) ||
      !Write(dir / "damaged" / "damaged.chart", damaged) ||
      !Write(dir / "damaged" / "nowhere.chart",
             BlockChart(200, 100, 100, 100, Place{45.0, 45.0, -63.0, -63.0}, "Nowhere").Build())) {
    return 2;
  }
  std::filesystem::create_directories(dir / "world");
  // The four adjacent charts: 30 to 31 N, 50 to 48 W, in quarters.
  const std::vector<WorldChart> world = {
      {"grid-nw.chart", "North-west quarter", {31.0, 30.5, -50.0, -49.0}, 360, 180, 20},
      {"grid-ne.chart", "North-east quarter", {31.0, 30.5, -49.0, -48.0}, 360, 180, 40},
      {"grid-sw.chart", "South-west quarter", {30.5, 30.0, -50.0, -49.0}, 360, 180, 60},
      {"grid-se.chart", "South-east quarter", {30.5, 30.0, -49.0, -48.0}, 360, 180, 80},
      {"overview.chart", "Overview", {31.0, 30.0, -50.0, -48.0}, 240, 120, 100},
      {"detail.chart", "Detail", {30.9, 30.7, -48.8, -48.4}, 400, 200, 120},
      {"fiji.chart", "", {-16.0, -17.0, 179.0, -179.0}, 240, 120, 140},
      {"polar.chart", "Polar sea", {88.0, 80.0, 0.0, 40.0}, 240, 160, 160},
      {"K\xc3\xbcste \xc3\x86r\xc3\xb8.chart", "Coast", {55.0, 54.8, 10.2, 10.6}, 200, 100, 180},
      {"texture.chart", "Texture", {-20.0, -21.0, 70.0, 71.0}, 400, 400, 2, true},
  };
  Json worldExpected = Json::object();
  const Palette palette = TilePalette();
  for (const WorldChart &c : world) {
    if (!Write(dir / "world" / c.file, CollaredChart(c))) return 2;
    worldExpected[c.file] =
        Json{{"title", c.title},     {"north", c.place.north}, {"south", c.place.south},
             {"west", c.place.west}, {"east", c.place.east},   {"fill", Rgb(palette[c.fill])}};
  }
  std::ofstream(dir / "world" / "readme.txt") << "Not a chart.\n";

  std::ofstream notes(dir / "charts" / "notes.txt");
  notes << "Not a chart: the server skips this file.\n";

  const Json expected{
      {"harbour", Describe("charts/harbour.chart", 600, 400, harbour)},
      {"coast", Describe("charts/coast.chart", 300, 300, coast)},
      {"damaged", Json{{"file", "damaged/damaged.chart"},
                       {"width", 300},
                       {"height", 200},
                       {"damagedTiles", Json::array({1, 4})}}},
      {"world", Json{{"charts", worldExpected},
                     {"collar", Rgb(palette[kCollarIndex])},
                     {"gridLine", Rgb(palette[kGridLineIndex])},
                     {"margin", kMargin}}},
  };
  std::printf("%s\n", expected.dump(2).c_str());
  return 0;
}
