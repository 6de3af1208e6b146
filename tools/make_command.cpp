// `tilechart make`: a chart file from a PNG or JPEG image.
//
// A palette PNG keeps its palette and its indices exactly; any other image
// is reduced to 256 colours. The chart stores altPalette as a copy of the
// tile palette, so the module works out the gray levels itself, and sets
// layoutFlags bit 0, so the margins follow from the corner pixels.
//
// The image is never held whole. It is read a band of tile rows at a time:
// for a true-colour image a first pass counts the colours of every row and
// chooses the palette, a second reads the image again, remaps each band to
// the palette and writes its row of tiles. Memory is a few bands, whatever
// the image's size.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/formatting.h"
#include "host/georeference.h"
#include "host/longitude.h"
#include "host/tilechart_host.h"
#include "image/image_read.h"
#include "image/quantise.h"
#include "tilechart/tilechart.h"
#include "tools/commands.h"
#include "tools/image_corners.h"
#include "tools/output_file.h"
#include "tools/progress.h"
#include "writer/chart_stream_writer.h"
#include "writer/chart_writer.h"

namespace tilechart::tools {

namespace {

using image::ImageError;
using image::ImageReader;
using image::RgbPalette;

// A tile's pixels must fit the room a decoded tile has in its bitmap block.
constexpr uint64_t kTileRoom = SDK_PIXEL_ROOM;
// One band of tile rows is held as RGBA and as indices (5 bytes a pixel);
// tiles so tall that a band needs more are refused.
constexpr uint64_t kBandMemoryLimit = uint64_t{1} << 30;
// The smallest block a tile can have (a zlib stream of a few equal bytes),
// for the estimate of the chart's size before it is written.
constexpr uint64_t kSmallestBlock = 11;
constexpr uint64_t kChartSizeLimit = UINT32_MAX;

struct MakeOptions {
  std::string image;
  std::string output;
  std::string bounds;
  std::string corners;
  std::string tile = "256x240";
  int version = 10;
  std::string title;
  int scaleClass = 0;
  uint64_t maxPixels = image::kDefaultMaxPixels;
};

struct TileSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

TileSize ParseTileSize(const std::string &text) {
  const size_t cross = text.find('x');
  unsigned long width = 0;
  unsigned long height = 0;
  size_t used = 0;
  try {
    if (cross == std::string::npos || cross == 0 || text[0] == '-' || text[cross + 1] == '-') {
      throw std::invalid_argument(text);
    }
    width = std::stoul(text.substr(0, cross), &used);
    if (used != cross) throw std::invalid_argument(text);
    height = std::stoul(text.substr(cross + 1), &used);
    if (used != text.size() - cross - 1) throw std::invalid_argument(text);
  } catch (const std::exception &) {
    throw UsageError("--tile needs WIDTHxHEIGHT in pixels, got '" + text + "'");
  }
  if (width == 0 || height == 0) throw UsageError("--tile: width and height must be at least 1");
  if (uint64_t{width} * height > kTileRoom) {
    throw UsageError("--tile " + text + " holds " + std::to_string(uint64_t{width} * height) +
                     " pixels, more than the " + std::to_string(kTileRoom) +
                     " a decoded tile can hold");
  }
  return {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

void CheckOptions(const MakeOptions &options) {
  if (options.bounds.empty() && options.corners.empty()) {
    throw UsageError("give the image's georeference with --bounds or --corners");
  }
  if (!options.bounds.empty() && !options.corners.empty()) {
    throw UsageError("give --bounds or --corners, not both");
  }
  if (options.version < 1 || options.version > 11) {
    throw UsageError("--version must be 1 to 11, got " + std::to_string(options.version));
  }
  if (options.scaleClass < 0 || options.scaleClass > 255) {
    throw UsageError("--scale-class must be 0 to 255, got " + std::to_string(options.scaleClass));
  }
  if (options.title.size() >= SDK_TEXT_FIELD_SIZE) {
    throw UsageError("--title holds " + std::to_string(options.title.size()) + " bytes; at most " +
                     std::to_string(SDK_TEXT_FIELD_SIZE - 1) + " fit");
  }
  // The module takes chart paths of fewer than SDK_PATH_FIELD_SIZE bytes: a
  // chart written under a longer one could not be opened again.
  if (options.output.size() >= SDK_PATH_FIELD_SIZE) {
    throw UsageError("the output path has " + std::to_string(options.output.size()) +
                     " bytes; the module opens charts by paths of at most " +
                     std::to_string(SDK_PATH_FIELD_SIZE - 1) +
                     ", so it could not read this chart back: give a shorter path");
  }
  if (options.image == "-") {
    throw UsageError("make reads its image twice and cannot take standard input; give a file");
  }
}

// The scale the module reports for the chart just written: the chart is
// opened through the module, so the rule that turns the class byte into a
// scale is the module's alone. nullopt when the module cannot be loaded.
std::optional<uint32_t> ReportedScale(const std::string &chartPath) {
  try {
    host::Module module(host::DefaultModulePath());
    const host::Chart chart(module, chartPath);
    return chart.info().scaleDenominator;
  } catch (const host::HostError &) {
    return std::nullopt;
  }
}

// "200 degrees eastwards from 100W": how the chart's readers take the
// width of the image's top edge (host::Georeference reads the corners as
// written), which is what --bounds said.
std::string TopEdgeWidth(const CornerTies &written, uint32_t width, uint32_t height) {
  const host::Georeference geo(written, width, height);
  const std::optional<host::GeoPoint> left = geo.ToGeoContinuous({0, 0});
  const std::optional<host::GeoPoint> right = geo.ToGeoContinuous({double(width), 0});
  if (!left || !right) return "its top edge has no place on the globe";
  const double span = right->longitude - left->longitude;
  const double from = host::NormalLongitude(left->longitude);
  return "the top edge runs " + host::DecimalText(std::fabs(span)) + " degrees " +
         (span >= 0 ? "eastwards" : "westwards") + " from " + host::DecimalText(std::fabs(from)) +
         (from < 0 ? "W" : "E");
}

// Refuses, with the numbers, a chart that cannot be indexed, would pass
// 32-bit offsets even with the smallest tiles, or whose band of tile rows
// needs more memory than a band may take.
void CheckChartSize(uint32_t width, uint32_t height, const TileSize &tile, int version) {
  const uint64_t across = (uint64_t{width} + tile.width - 1) / tile.width;
  const uint64_t down = (uint64_t{height} + tile.height - 1) / tile.height;
  const uint64_t tiles = across * down;
  const std::string grid = std::to_string(across) + " x " + std::to_string(down) + " = " +
                           std::to_string(tiles) + " tiles";
  if (across > UINT32_MAX || down > UINT32_MAX ||
      !writer::GridFitsIndex(static_cast<uint32_t>(across), static_cast<uint32_t>(down))) {
    throw UsageError("--tile " + std::to_string(tile.width) + "x" + std::to_string(tile.height) +
                     " cuts the image into " + grid + ", more than a chart can index (" +
                     std::to_string(UINT32_MAX / 20) + "); use larger tiles");
  }
  const uint64_t perTile = 8 + (version >= 4 ? 4 : 0) + kSmallestBlock;
  const uint64_t smallest = SDK_HEADER_SIZE + tiles * perTile;
  if (smallest > kChartSizeLimit) {
    throw UsageError("--tile " + std::to_string(tile.width) + "x" + std::to_string(tile.height) +
                     " cuts the image into " + grid + "; the chart would take at least " +
                     std::to_string(smallest) + " bytes, more than the " +
                     std::to_string(kChartSizeLimit) + " a chart can address; use larger tiles");
  }
  const uint64_t band = uint64_t{width} * tile.height * 5;
  if (band > kBandMemoryLimit) {
    throw UsageError("--tile " + std::to_string(tile.width) + "x" + std::to_string(tile.height) +
                     ": one row of tiles of this " + std::to_string(width) +
                     "-pixel-wide image needs " + std::to_string(band >> 20) +
                     " MiB, more than the " + std::to_string(kBandMemoryLimit >> 20) +
                     " MiB allowed; use shorter tiles");
  }
}

writer::Palette ChartPalette(const RgbPalette &colours) {
  writer::Palette palette{};
  for (size_t i = 0; i < palette.size(); ++i) {
    palette[i] = PaletteEntry{colours[i].blue, colours[i].green, colours[i].red, 0};
  }
  return palette;
}

std::unique_ptr<ImageReader> Open(const MakeOptions &options) {
  try {
    return image::OpenImage(options.image, image::ImageLimits{options.maxPixels});
  } catch (const image::ImageTooLarge &e) {
    throw ImageError(std::string(e.what()) + "; raise it with --max-pixels");
  }
}

// First pass over a true-colour image: the palette from all of its rows.
RgbPalette ChoosePalette(const MakeOptions &options, uint32_t bandRows,
                         image::PaletteQuantiser &quantiser) {
  const std::unique_ptr<ImageReader> reader = Open(options);
  std::vector<uint8_t> band(reader->rowBytes() * bandRows);
  Progress progress("make: counting colours", reader->height());
  while (reader->rowsRead() < reader->height()) {
    const uint32_t rows = std::min(bandRows, reader->height() - reader->rowsRead());
    reader->ReadRows(band.data(), rows);
    quantiser.AddRows(band.data(), rows);
    progress.Update(reader->rowsRead());
  }
  progress.Clear();
  return quantiser.ChoosePalette();
}

int RunMake(const MakeOptions &options) {
  CheckOptions(options);
  const TileSize tile = ParseTileSize(options.tile);
  std::optional<Bounds> bounds;
  std::optional<CornerTies> given;
  try {
    if (!options.bounds.empty()) bounds = ParseBounds(options.bounds);
    if (!options.corners.empty()) given = ParseCorners(options.corners);
  } catch (const std::invalid_argument &e) {
    throw UsageError(e.what());
  }
  CheckRegularInput(options.image);

  std::unique_ptr<ImageReader> reader = Open(options);
  const uint32_t width = reader->width();
  const uint32_t height = reader->height();
  CornerTies corners;
  try {
    if (bounds) {
      // The user's WEST to EAST, eastwards, is the chart: continuous
      // longitudes, then each brought into -180..180 for the chart, which
      // every reader reads back the same way round (host/georeference.h).
      corners = CornersFromBounds(*bounds, width, height);
      CheckCornerGeometry(corners, host::CornerLongitudes::kContinuous);
      for (host::CornerTie &c : corners) c.geo.longitude = host::NormalLongitude(c.geo.longitude);
    } else {
      CheckCornersInside(*given, width, height);
      corners = *given;
    }
    CheckCornerGeometry(corners, host::CornerLongitudes::kEitherWayRound);
  } catch (const std::invalid_argument &e) {
    throw UsageError(e.what());
  }
  CheckChartSize(width, height, tile, options.version);

  OutputFile output(options.output, {options.image});
  writer::ChartBuilder settings(static_cast<uint32_t>(options.version));
  settings.Header().layoutFlags |= 1u;
  settings.Header().mapClass = static_cast<uint32_t>(options.scaleClass);
  settings.SetTexts(options.title, "");
  settings.SetGeometry(width, height, tile.width, tile.height);
  for (int i = 0; i < 4; ++i) {
    const host::CornerTie &c = corners[static_cast<size_t>(i)];
    settings.SetCorner(i, writer::CornerFromDegrees(c.geo.latitude, c.geo.longitude, CornerRow(c),
                                                    CornerColumn(c)));
  }

  const bool quantised = !reader->indexed();
  std::optional<image::PaletteQuantiser> quantiser;
  if (quantised) {
    // The first pass reads the whole image; the second reads it afresh.
    reader.reset();
    quantiser.emplace(width, height);
    const RgbPalette palette = ChoosePalette(options, tile.height, *quantiser);
    settings.SetTilePalette(ChartPalette(palette));
    reader = Open(options);
  } else {
    settings.SetTilePalette(ChartPalette(reader->palette()));
  }

  writer::ChartStreamWriter chart(settings,
                                  [&output](uint64_t offset, const uint8_t *data, size_t size) {
                                    output.WriteAt(offset, data, size);
                                  });
  // Each band's tiles are compressed and written while the next band is
  // read and remapped: two of each buffer, in turn.
  std::vector<uint8_t> bands[2];
  std::vector<uint8_t> indices[2];
  for (int i = 0; i < 2; ++i) {
    bands[i].resize(reader->rowBytes() * tile.height);
    if (quantised) indices[i].resize(size_t{width} * tile.height);
  }
  Progress progress(quantised ? "make: writing tiles" : "make", height);
  std::future<void> writing;
  for (uint32_t b = 0; b < chart.bandCount(); ++b) {
    const uint32_t rows = reader->height() - reader->rowsRead() < tile.height
                              ? reader->height() - reader->rowsRead()
                              : tile.height;
    std::vector<uint8_t> &band = bands[b % 2];
    reader->ReadRows(band.data(), rows);
    const uint8_t *pixels = band.data();
    if (quantised) {
      quantiser->Remap(band.data(), rows, indices[b % 2].data());
      pixels = indices[b % 2].data();
    }
    if (writing.valid()) writing.get();
    writing = std::async(std::launch::async,
                         [&chart, pixels, width, rows] { chart.WriteBand(pixels, width, rows); });
    progress.Update(reader->rowsRead());
  }
  if (writing.valid()) writing.get();
  chart.Finish();
  output.Commit();
  progress.Clear();

  const uint64_t raw = uint64_t{settings.Header().tilesAcross} * settings.Header().tilesDown *
                       tile.width * tile.height;
  std::printf(
      "wrote %s: %u x %u pixels in %u x %u tiles of %u x %u, version %d, %s, %llu bytes "
      "(%.1f%% of the raw tiles)\n",
      options.output.c_str(), width, height, settings.Header().tilesAcross,
      settings.Header().tilesDown, tile.width, tile.height, options.version,
      quantised ? "colours reduced to 256" : "palette kept",
      static_cast<unsigned long long>(chart.fileSize()),
      raw == 0 ? 0.0 : 100.0 * static_cast<double>(chart.fileSize()) / double(raw));
  std::printf("georeference: %s\n", TopEdgeWidth(corners, width, height).c_str());
  if (const std::optional<uint32_t> scale = ReportedScale(options.output)) {
    if (*scale != 0) {
      std::printf("scale class %d: the chart reports 1:%u\n", options.scaleClass, *scale);
    } else if (options.scaleClass != 0) {
      std::printf("note: scale class %d gives no scale; the chart reports its scale as unknown\n",
                  options.scaleClass);
    }
  }
  return kExitOk;
}

}  // namespace

void AddMakeCommand(CLI::App &app, int &exitCode) {
  auto options = std::make_shared<MakeOptions>();
  CLI::App *make = app.add_subcommand(
      "make",
      "Make a chart file from a PNG or JPEG image. Reads PNG (gray, RGB, palette, with or "
      "without alpha; 1 to 16 bits) and JPEG (gray, RGB/YCbCr, CMYK/YCCK); a JPEG is turned or "
      "mirrored as its EXIF Orientation tag says, so a phone's photo comes out as viewers show "
      "it, and --bounds and --corners apply to that picture. Transparent pixels are laid over "
      "white. The chart is written beside its target and renamed into place when "
      "complete. Exit codes: 0 written, 2 refused (arguments, image, output) and nothing "
      "written.");
  make->add_option("IMAGE", options->image, "PNG or JPEG image; a palette PNG keeps its palette")
      ->required();
  make->add_option("-o,--output", options->output, "Chart file to write (not the image)")
      ->required();
  make->add_option(
      "--bounds", options->bounds,
      "NORTH,SOUTH,WEST,EAST in degrees: the outer edges of the image. The image runs eastwards "
      "from WEST to EAST, as wide as that is, up to a whole turn: 170,-170 is 20 degrees across "
      "the 180th meridian, -100,100 is 200 degrees, and WEST equal to EAST (20,20) is the whole "
      "globe, as -180,180 is. The corner records hold the centres of the four corner pixels, "
      "half a pixel inside these edges");
  make->add_option(
      "--corners", options->corners,
      "\"COL,ROW,LAT,LON;...\": four corner pixels (column, row: the order `info` prints) and "
      "the latitude and longitude of their centres, in the order top-left, bottom-left, "
      "top-right, bottom-right. Longitudes lie in -180..180; of the two ways round the globe "
      "the chart is the one that is no mirror image, however wide (make says how wide it took "
      "it)");
  make->add_option(
          "--tile", options->tile,
          "Tile size WIDTHxHEIGHT; at most " + std::to_string(kTileRoom) + " pixels a tile")
      ->capture_default_str();
  make->add_option(
          "--version", options->version,
          "Chart format version, 1 to 11. What it changes for a chart make writes: from 4 on "
          "every tile carries a checksum, so a damaged tile is told on reading (1 to 3: only "
          "where decoding fails); 1 reads --scale-class in the old bit coding; 7 replaces the "
          "alternative palette by the built-in one when the image's colours are the standard "
          "chart palette; below 8 the special index reads as 255, from 8 as stored (0); the "
          "image, corners and tiles read alike in all")
      ->capture_default_str();
  make->add_option("--title", options->title, "The chart's primary text (at most 127 bytes)");
  make->add_option("--scale-class", options->scaleClass,
                   "Scale class byte, stored as given; the module derives the chart's scale "
                   "from it when the chart is opened, and make prints the scale the module "
                   "reports for the chart it wrote (or that it reports none)")
      ->capture_default_str();
  make->add_option("--max-pixels", options->maxPixels,
                   "Refuse images whose header claims more pixels than this (1 to " +
                       std::to_string(UINT64_MAX) + ")")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string &text) -> std::string {
            return text.find_first_not_of(" 0") == std::string::npos
                       ? "must be at least 1 (an image of 0 pixels is no image), up to " +
                             std::to_string(UINT64_MAX)
                       : std::string();
          },
          "", "at least 1"));
  make->callback([options, &exitCode] {
    exitCode = RunReportingErrors([&] {
      try {
        return RunMake(*options);
      } catch (const std::length_error &e) {
        throw std::runtime_error(std::string("the chart would not fit 32-bit file offsets: ") +
                                 e.what());
      }
    });
  });
}

}  // namespace tilechart::tools
