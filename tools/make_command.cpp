// `tilechart make`: a chart file from a PNG or JPEG image.
//
// A palette PNG keeps its palette and its indices exactly; any other image
// is reduced to 256 colours. The chart stores altPalette as a copy of the
// tile palette, so the module works out the gray levels itself, and sets
// layoutFlags bit 0, so the margins follow from the corner pixels.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "tools/commands.h"
#include "tools/image/image_read.h"
#include "tools/image/quantise.h"
#include "tools/image_corners.h"
#include "writer/chart_writer.h"

namespace tilechart::tools {

namespace {

using image::DecodedImage;
using image::ImageError;
using image::IndexedImage;
using image::RgbaImage;
using image::RgbPalette;

// A tile's pixels must fit the room a decoded tile has in its bitmap block.
constexpr uint64_t kTileRoom = SDK_PIXEL_ROOM;

struct MakeOptions {
  std::string image;
  std::string output;
  std::string bounds;
  std::string corners;
  std::string tile = "256x240";
  int version = 10;
  std::string title;
  int scaleClass = 0;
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
                     " bytes a decoded tile can hold");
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
}

writer::Palette ChartPalette(const RgbPalette &colours) {
  writer::Palette palette{};
  for (size_t i = 0; i < palette.size(); ++i) {
    palette[i] = PaletteEntry{colours[i].blue, colours[i].green, colours[i].red, 0};
  }
  return palette;
}

int RunMake(const MakeOptions &options) {
  try {
    CheckOptions(options);
    const TileSize tile = ParseTileSize(options.tile);
    std::optional<Bounds> bounds;
    std::optional<GeoCorners> given;
    try {
      if (!options.bounds.empty()) bounds = ParseBounds(options.bounds);
      if (!options.corners.empty()) given = ParseCorners(options.corners);
    } catch (const std::invalid_argument &e) {
      throw UsageError(e.what());
    }

    DecodedImage decoded = image::ReadImageFile(options.image);
    const bool quantised = std::holds_alternative<RgbaImage>(decoded);
    const IndexedImage image = quantised ? image::Quantise(std::get<RgbaImage>(decoded))
                                         : std::move(std::get<IndexedImage>(decoded));
    decoded = IndexedImage{};  // the RGBA pixels are no longer needed
    if (image.width == 0 || image.height == 0) throw ImageError(options.image + ": empty image");

    GeoCorners corners;
    if (bounds) {
      corners = CornersFromBounds(*bounds, image.width, image.height);
    } else {
      try {
        CheckCornersInside(*given, image.width, image.height);
      } catch (const std::invalid_argument &e) {
        throw UsageError(e.what());
      }
      corners = *given;
    }

    writer::ChartBuilder builder(static_cast<uint32_t>(options.version));
    builder.Header().layoutFlags |= 1u;
    builder.Header().mapClass = static_cast<uint32_t>(options.scaleClass);
    builder.SetTexts(options.title, "");
    builder.SetGeometry(image.width, image.height, tile.width, tile.height);
    if (!writer::GridFitsIndex(builder.Header().tilesAcross, builder.Header().tilesDown)) {
      throw UsageError("the image needs more tiles than a chart can index; use larger tiles");
    }
    // altPalette stays a copy of the tile palette: the module derives its
    // gray levels at open.
    builder.SetTilePalette(ChartPalette(image.palette));
    for (int i = 0; i < 4; ++i) {
      const GeoCorner &c = corners[static_cast<size_t>(i)];
      builder.SetCorner(i, writer::CornerFromDegrees(c.latitude, c.longitude, c.row, c.column));
    }
    builder.SetImage(image.pixels);
    const writer::Bytes chart = builder.Build();
    if (!writer::WriteFile(options.output, chart)) {
      throw ImageError(options.output + ": cannot write the chart");
    }
    std::cout << "wrote " << options.output << ": " << image.width << " x " << image.height
              << " pixels in " << builder.Header().tilesAcross << " x "
              << builder.Header().tilesDown << " tiles of " << tile.width << " x " << tile.height
              << ", version " << options.version << ", "
              << (quantised ? "colours reduced to 256" : "palette kept") << ", " << chart.size()
              << " bytes\n";
    return kExitOk;
  } catch (const UsageError &e) {
    PrintError(e.what());
  } catch (const ImageError &e) {
    PrintError(e.what());
  } catch (const std::length_error &e) {
    PrintError(std::string("the chart would not fit 32-bit file offsets: ") + e.what());
  } catch (const std::bad_alloc &) {
    PrintError("out of memory");
  }
  return kExitUsageOrIo;
}

}  // namespace

void AddMakeCommand(CLI::App &app, int &exitCode) {
  auto options = std::make_shared<MakeOptions>();
  CLI::App *make = app.add_subcommand("make", "Make a chart file from a PNG or JPEG image");
  make->add_option("IMAGE", options->image, "PNG or JPEG image; a palette PNG keeps its palette")
      ->required();
  make->add_option("-o,--output", options->output, "Chart file to write")->required();
  make->add_option(
      "--bounds", options->bounds,
      "NORTH,SOUTH,WEST,EAST in degrees: the outer edges of the image. The corner records hold "
      "the centres of the four corner pixels, half a pixel inside these edges");
  make->add_option(
      "--corners", options->corners,
      "\"ROW,COL,LAT,LON;...\": four corner pixels and the latitude and longitude of their "
      "centres, in the order top-left, bottom-left, top-right, bottom-right");
  make->add_option(
          "--tile", options->tile,
          "Tile size WIDTHxHEIGHT; at most " + std::to_string(kTileRoom) + " pixels a tile")
      ->capture_default_str();
  make->add_option("--version", options->version, "Chart format version, 1 to 11")
      ->capture_default_str();
  make->add_option("--title", options->title, "The chart's primary text (at most 127 bytes)");
  make->add_option("--scale-class", options->scaleClass,
                   "Scale class byte: 1-3 give 1:24000, 4 gives 1:25000, 8 gives 1:100000")
      ->capture_default_str();
  make->callback([options, &exitCode] { exitCode = RunMake(*options); });
}

}  // namespace tilechart::tools
