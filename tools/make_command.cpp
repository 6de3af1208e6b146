// `tilechart make`: a chart file from a PNG or JPEG image.
//
// A palette PNG keeps its palette and its indices exactly; any other image
// is reduced to 256 colours. The chart stores altPalette as a copy of the
// tile palette, so the module works out the gray levels itself, and sets
// layoutFlags bit 0, so the margins follow from the corner pixels.
//
// The pixels go through the one raster-to-chart pipeline
// (writer/raster_chart.h), which GDAL's CreateCopy shares: the image is
// never held whole, a true-colour image is read once where its rows fit
// the pipeline's budget, and reading, remapping and writing overlap.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/chart_geometry.h"
#include "host/formatting.h"
#include "host/georeference.h"
#include "host/longitude.h"
#include "host/tilechart_host.h"
#include "image/image_read.h"
#include "tilechart/tilechart.h"
#include "tools/commands.h"
#include "tools/image_corners.h"
#include "tools/mercator_rows.h"
#include "tools/progress.h"
#include "writer/chart_writer.h"
#include "writer/image_file_rows.h"
#include "writer/output_file.h"
#include "writer/raster_chart.h"

namespace tilechart::tools {

namespace {

using image::ImageError;

// A tile's pixels must fit the room a decoded tile has in its bitmap block.
constexpr uint64_t kTileRoom = SDK_PIXEL_ROOM;

// CLI11 fills these fields while parsing, and RunMake reads them afterwards. Both georeference
// texts stay unparsed here, and an empty one means the option was not given. The initial values of
// tile, version, scaleClass, maxPixels and projection also appear in the help through
// capture_default_str, so changing one here changes the behaviour and the help together.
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
  std::string projection = "latitude";  // how the image's rows are spaced
};

struct TileSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// Splits the text at its first 'x' and requires each half to be a whole number to its last
// character. "256x240" has its cross at index 3: stoul uses 3 characters of "256", then 3 of
// "240", which is the text's 7 less 3 less 1.
TileSize ParseTileSize(const std::string &text) {
  const size_t cross = text.find('x');
  unsigned long width = 0;
  unsigned long height = 0;
  size_t used = 0;
  try {
    // The test for a missing cross must come first, since the last test indexes from it. When the
    // 'x' ends the text, that index equals the size, where std::string yields a null character.
    // The minus signs are looked for because stoul accepts one and wraps the value round to a huge
    // unsigned number.
    if (cross == std::string::npos || cross == 0 || text[0] == '-' || text[cross + 1] == '-') {
      throw std::invalid_argument(text);
    }
    width = std::stoul(text.substr(0, cross), &used);
    // stoul stops quietly at the first character that is no digit: "25ax240" would give 25 with
    // used at 2, while the cross is at 3.
    if (used != cross) throw std::invalid_argument(text);
    height = std::stoul(text.substr(cross + 1), &used);
    // A second cross is caught here: "256x240x2" leaves "240x2" for the height, of which stoul
    // uses 3 characters out of 5.
    if (used != text.size() - cross - 1) throw std::invalid_argument(text);
  } catch (const std::exception &) {
    // The throws above and stoul's own invalid_argument and out_of_range all end here, so every
    // malformed text gets the same message.
    throw UsageError("--tile needs WIDTHxHEIGHT in pixels, got '" + text + "'");
  }
  // An empty string from TileSizeProblem means the size is acceptable. The question is put with
  // the wide values, before they are narrowed to 32 bits below.
  if (const std::string problem = host::TileSizeProblem(width, height); !problem.empty()) {
    throw UsageError("--tile " + text + ": " + problem);
  }
  return {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

// Holds the checks that need neither the image nor a parsed georeference. RunMake calls it first,
// so these mistakes are told before a file is opened, and later code relies on exactly one of
// bounds and corners being non-empty.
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
  // A chart's texts are Latin-1; the title is given in UTF-8.
  std::string offending;
  // Only the check happens here: the converted text is dropped, and RunMake converts the title
  // again when it fills the chart's settings.
  const auto title = host::Utf8AsLatin1(options.title, &offending);
  if (!title) {
    throw UsageError("--title holds " + offending +
                     ", which Latin-1 cannot hold; a chart's texts are Latin-1 (the first 256 "
                     "characters of Unicode)");
  }
  // The length is taken after conversion, because Latin-1 spends one byte a character: an "é" is
  // two bytes in the UTF-8 option but counts as one here. A title of exactly SDK_TEXT_FIELD_SIZE
  // bytes is already too long.
  if (title->size() >= SDK_TEXT_FIELD_SIZE) {
    throw UsageError("--title holds " + std::to_string(title->size()) + " bytes; at most " +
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
  // Only the bare "-" is refused, so a file that really has this name can be given as "./-".
  if (options.image == "-") {
    throw UsageError("make reads its image twice and cannot take standard input; give a file");
  }
}

// The scale the module reports for the chart just written: the chart is
// opened through the module, so the rule that turns the class byte into a
// scale is the module's alone. nullopt when the module cannot be loaded.
std::optional<uint32_t> ReportedScale(const std::string &chartPath) {
  // Runs after the chart is in place, so a HostError from loading the module or opening the chart
  // costs only the printed scale, not the result.
  try {
    host::Module module(host::DefaultModulePath());
    const host::Chart chart(module, chartPath);
    // The number is copied out before the locals go. The chart is declared after the module and so
    // is destroyed before it, an order to keep.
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
  // Measures between x = 0 and x = width, the outer edges, not between pixel centres. For 20
  // degrees over 200 pixels the centres of the outermost columns are only 19.9 degrees apart.
  const std::optional<host::GeoPoint> right = geo.ToGeoContinuous({double(width), 0});
  if (!left || !right) return "its top edge has no place on the globe";
  // The difference is taken before any folding into -180..180. Edges at 100 and 300 give 200
  // degrees eastwards; with 300 folded to -60 first they would give 160 westwards.
  const double span = right->longitude - left->longitude;
  const double from = host::NormalLongitude(left->longitude);
  return "the top edge runs " + host::DecimalText(std::fabs(span)) + " degrees " +
         (span >= 0 ? "eastwards" : "westwards") + " from " + host::DecimalText(std::fabs(from)) +
         (from < 0 ? "W" : "E");
}

// Refuses, with the numbers, tiles the image cannot be made into (too
// small, too many, a chart past 32-bit offsets, a band past the memory a
// band may take): the rules CreateCopy shares.
void CheckChartSize(uint32_t width, uint32_t height, const TileSize &tile, int version) {
  // Needs the image's real size, so it can run only once the source is open. The memory rule is
  // asked only when the tile rules found nothing, so one problem is reported at a time.
  std::string problem = host::NewChartTileProblem(width, height, tile.width, tile.height,
                                                  static_cast<uint32_t>(version));
  if (problem.empty()) problem = writer::BandMemoryProblem(width, tile.height);
  if (!problem.empty()) {
    throw UsageError("--tile " + std::to_string(tile.width) + "x" + std::to_string(tile.height) +
                     ": " + problem);
  }
}

// Makes the row source the pipeline reads from. For "mercator" an adapter wraps the image reader
// so that its rows come out evenly spaced in latitude; otherwise the adapter stays empty. RunMake
// must have parsed the bounds first, as a bad text would throw here outside the block that turns
// it into a usage error.
std::unique_ptr<writer::ImageFileRows> Open(const MakeOptions &options) {
  writer::ImageFileRows::ReaderAdapter adapter;
  if (options.projection == "mercator") {
    const Bounds bounds = ParseBounds(options.bounds);  // checked before
    // Name and bounds are captured by value because the adapter is moved into the source, which
    // outlives this function's locals.
    adapter = [name = options.image, bounds](std::unique_ptr<image::ImageReader> reader) {
      return LatitudeRows(std::move(reader), name, bounds.north, bounds.south);
    };
  }
  try {
    return std::make_unique<writer::ImageFileRows>(
        options.image, image::ImageLimits{options.maxPixels}, std::move(adapter));
  } catch (const image::ImageTooLarge &e) {
    // Rethrown under the general image error so the message can name the option that lifts the
    // limit.
    throw ImageError(std::string(e.what()) + "; raise it with --max-pixels");
  }
}

// Works from cheap checks to costly ones: option values, georeference texts, the input file, the
// corners against the image's size, then the tiles. The output is created only after all of these
// pass, and the chart is committed only after the pipeline returns.
int RunMake(const MakeOptions &options) {
  CheckOptions(options);
  const TileSize tile = ParseTileSize(options.tile);
  std::optional<Bounds> bounds;
  std::optional<CornerTies> given;
  try {
    if (!options.bounds.empty()) bounds = ParseBounds(options.bounds);
    if (!options.corners.empty()) given = ParseCorners(options.corners);
    // Called for its checks alone. The result is not used, and Open compares the projection's text
    // itself. The zeros stand in when there are no bounds, which the flag before them tells.
    ParseRowProjection(options.projection, bounds.has_value(), bounds ? bounds->north : 0,
                       bounds ? bounds->south : 0);
  } catch (const std::invalid_argument &e) {
    throw UsageError(e.what());
  }
  CheckRegularInput(options.image);

  std::unique_ptr<writer::ImageFileRows> source = Open(options);
  // The size is the source's, since a JPEG may be turned by its EXIF Orientation and the
  // georeference applies to the turned picture.
  const uint32_t width = source->width();
  const uint32_t height = source->height();
  CornerTies corners;
  try {
    if (bounds) {
      // The user's WEST to EAST, eastwards, is the chart: continuous
      // longitudes, then each brought into -180..180 for the chart, which
      // every reader reads back the same way round (host/georeference.h).
      corners = CornersFromBounds(*bounds, width, height);
      // This check must precede the folding below. Bounds of 170 to -170 are still about 170 to
      // 190 here, rising eastwards; afterwards the eastern corners read about -170 and the numbers
      // alone no longer rise.
      CheckCornerGeometry(corners, host::CornerLongitudes::kContinuous);
      for (host::CornerTie &c : corners) c.geo.longitude = host::NormalLongitude(c.geo.longitude);
    } else {
      CheckCornersInside(*given, width, height);
      corners = *given;
    }
    // Both branches meet here, so corners made from bounds are checked a second time, now in the
    // form the chart will store.
    CheckCornerGeometry(corners, host::CornerLongitudes::kEitherWayRound);
  } catch (const std::invalid_argument &e) {
    throw UsageError(e.what());
  }
  CheckChartSize(width, height, tile, options.version);

  writer::OutputFile output(options.output, {options.image});
  writer::ChartBuilder settings(static_cast<uint32_t>(options.version));
  // Or-ed in, so that flags the builder already holds are kept.
  settings.Header().layoutFlags |= 1u;
  settings.Header().mapClass = static_cast<uint32_t>(options.scaleClass);
  settings.SetTexts(host::Utf8AsLatin1(options.title).value_or(""), "");
  settings.SetGeometry(width, height, tile.width, tile.height);
  for (int i = 0; i < 4; ++i) {
    const host::CornerTie &c = corners[static_cast<size_t>(i)];
    // The record takes row before column, the reverse of the order in --corners. Swapping the last
    // two arguments would still compile.
    settings.SetCorner(i, writer::CornerFromDegrees(c.geo.latitude, c.geo.longitude, CornerRow(c),
                                                    CornerColumn(c)));
  }

  const bool quantised = !source->indexed();
  std::optional<Progress> progress;
  std::optional<writer::RasterPass> shown;
  writer::RasterChartOptions pipeline;
  // Gives each pass its own progress display. shown starts empty and an empty optional differs
  // from any pass, so the first call always creates one; progress therefore holds a value by the
  // time Update is reached. The lambda captures by reference, so progress and shown must outlive
  // the pipeline's run.
  pipeline.progress = [&](writer::RasterPass pass, uint32_t done, uint32_t total) {
    if (shown != pass) {
      progress.reset();
      const char *label = !quantised                                     ? "make"
                          : pass == writer::RasterPass::kCountingColours ? "make: counting colours"
                                                                         : "make: writing tiles";
      progress.emplace(label, total);
      shown = pass;
    }
    progress->Update(done);
  };
  const writer::RasterChartResult made =
      writer::WriteRasterChart(*source, settings, writer::FileSink(output), pipeline);
  // Must come before the report below, since ReportedScale opens the chart by its final path. An
  // exception from the pipeline skips this call.
  output.Commit();
  progress.reset();

  // The first factor is widened so that the whole product is computed in 64 bits: 300 x 300 tiles
  // of 256 x 240 make 5,529,600,000 pixels, past the 32-bit limit of 4,294,967,295. Tiles count
  // whole, at one byte a pixel.
  const uint64_t raw = uint64_t{settings.Header().tilesAcross} * settings.Header().tilesDown *
                       tile.width * tile.height;
  std::printf(
      "wrote %s: %u x %u pixels in %u x %u tiles of %u x %u, version %d, %s, %llu bytes "
      "(%.1f%% of the raw tiles)\n",
      options.output.c_str(), width, height, settings.Header().tilesAcross,
      settings.Header().tilesDown, tile.width, tile.height, options.version,
      quantised ? "colours reduced to 256" : "palette kept",
      static_cast<unsigned long long>(made.fileSize),
      raw == 0 ? 0.0 : 100.0 * static_cast<double>(made.fileSize) / double(raw));
  // Worked out from the corners as stored, not from the option's text, so with --corners the user
  // sees which way round the globe was taken.
  std::printf("georeference: %s\n", TopEdgeWidth(corners, width, height).c_str());
  // Silent when the scale could not be read, and when there is none and the class was left at 0.
  // The exit code stays kExitOk in each case, as the chart is already written.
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

// CLI11 keeps references to the option fields and fills them during app.parse, after this function
// has returned. The callback's copy of the shared pointer keeps them alive until then, and
// exitCode must outlive the app likewise.
void AddMakeCommand(CLI::App &app, int &exitCode) {
  auto options = std::make_shared<MakeOptions>();
  CLI::App *make = app.add_subcommand(
      "make",
      "Make a chart file from a PNG or JPEG image. Reads PNG (gray, RGB, palette, with or "
      "without alpha; 1 to 16 bits) and JPEG (gray, RGB/YCbCr, CMYK/YCCK); a JPEG is turned or "
      "mirrored as its EXIF Orientation tag says, so a phone's photo comes out as viewers show "
      "it, and --bounds and --corners apply to that picture. Transparent pixels are laid over "
      "white. The chart appears only when complete: it is written unnamed (or under a hidden "
      "name) beside its target and put in place at the end, and an interrupted make (Ctrl-C, "
      "SIGTERM, SIGHUP) leaves nothing. Exit codes: 0 written, 2 refused (arguments, image, "
      "output) and nothing "
      "written.");
  make->add_option("IMAGE", options->image, "PNG or JPEG image; a palette PNG keeps its palette")
      ->required();
  make->add_option("-o,--output", options->output, "Chart file to write (not the image)")
      ->required();
  // Neither this option nor --corners is marked required, because exactly one of them is needed;
  // CheckOptions enforces that.
  make->add_option(
      "--bounds", options->bounds,
      "NORTH,SOUTH,WEST,EAST in degrees: the outer edges of the image. The image runs eastwards "
      "from WEST to EAST, as wide as that is, up to a whole turn: 170,-170 is 20 degrees across "
      "the 180th meridian, -100,100 is 200 degrees, and WEST equal to EAST (20,20) is the whole "
      "globe, as -180,180 is. The corner records hold the centres of the four corner pixels, "
      "half a pixel inside these edges. The image's columns are taken as evenly spaced in "
      "longitude and its rows in latitude (--projection says otherwise)");
  make->add_option(
      "--corners", options->corners,
      "\"COL,ROW,LAT,LON;...\": four corner pixels (column, row: the order `info` prints) and "
      "the latitude and longitude of their centres, in the order top-left, bottom-left, "
      "top-right, bottom-right. Between them the chart maps pixels to latitude and longitude "
      "projectively (straight lines of pixels on straight lines of latitude/longitude), which "
      "holds for an image in latitude and longitude, not for one in Mercator or UTM. Longitudes "
      "lie in -180..180; of the two ways round the globe the chart is the one that is no mirror "
      "image, however wide (make says how wide it took it)");
  make->add_option("--tile", options->tile,
                   "Tile size WIDTHxHEIGHT; at least " + std::to_string(host::kSmallestTilePixels) +
                       " and at most " + std::to_string(kTileRoom) + " pixels a tile")
      ->capture_default_str();
  // The range is enforced by CheckOptions, not by CLI11, and the same goes for --scale-class.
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
  make->add_option("--projection", options->projection,
                   "latitude (default): the image's rows are evenly spaced in latitude; mercator: "
                   "in Mercator northing (most nautical charts, web map tiles), with --bounds; "
                   "the rows are then resampled, nearest neighbour (a palette image keeps its "
                   "indices, lines and lettering their colours), to rows evenly spaced in "
                   "latitude, the chart's grid, the size kept")
      ->capture_default_str();
  make->add_option("--max-pixels", options->maxPixels,
                   "Refuse images whose header claims more pixels than this (1 to " +
                       std::to_string(UINT64_MAX) + ")")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string &text) -> std::string {
            // Looks at the text before it is converted; an empty return accepts it. "000" has
            // nothing but zeros and is refused, while "10" passes by its 1. Text that is no number
            // is left to the conversion to uint64_t.
            return text.find_first_not_of(" 0") == std::string::npos
                       ? "must be at least 1 (an image of 0 pixels is no image), up to " +
                             std::to_string(UINT64_MAX)
                       : std::string();
          },
          "", "at least 1"));
  make->callback([options, &exitCode] {
    exitCode = RunReportingErrors([&] {
      // Translated inside the lambda, so that RunReportingErrors receives an error whose message
      // already says which limit was passed.
      try {
        return RunMake(*options);
      } catch (const writer::ChartTooLarge &e) {
        throw std::runtime_error(std::string("the chart would not fit 32-bit file offsets: ") +
                                 e.what());
      }
    });
  });
}

}  // namespace tilechart::tools
