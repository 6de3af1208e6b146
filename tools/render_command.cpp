// `tilechart render`: the whole chart, or one tile, as an 8-bit palette PNG
// made of tiles decoded through the module.
//
// Tiles are decoded on every core (one module instance each, through the
// module pool), in drawing order, at most a row of tiles and a few a thread
// ahead of the row being drawn; their rows are copied span by span straight
// into the PNG encoder's bands, which it compresses on its threads. Memory
// stays at two rows of tiles and a few bands a thread, whatever the chart's
// size; --threads N gives N instances and N compressing threads. With --reduce N each output pixel
// is the mean of an N x N block, by the viewer's rule (host::BlockMean), and the PNG is truecolour
// with alpha (the means are new colours; blocks the image only partly covers are partly
// transparent, as in the viewer). A tile that fails is named on stderr and drawn as the viewer
// draws it, in red and white stripes (host::DamageColour); the palette PNG cannot hold those, so a
// render meeting one starts again in truecolour (standard output is held in memory until the
// palette render is done, so that it can). The render exits 1 at the end.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/chart_drawing.h"
#include "host/chart_geometry.h"
#include "host/module_pool.h"
#include "host/palette_choice.h"
#include "host/tilechart_host.h"
#include "image/png_band_encoder.h"
#include "image/rgba_png_writer.h"
#include "tools/commands.h"
#include "tools/progress.h"
#include "writer/output_file.h"

namespace tilechart::tools {

namespace {

using image::ImageError;
using image::kPngDefaultLevel;
using image::kPngMaxLevel;
using image::kPngMinLevel;
using image::PalettePngEncoder;
using image::PngEncoding;
using image::RgbPalette;

struct RenderOptions {
  std::string chart;
  std::string output;
  std::string palette = "tile";
  std::string tile;  // "COL,ROW", empty for the whole chart
  uint32_t reduce = 1;
  unsigned threads = 0;  // one a core
  int level = kPngDefaultLevel;
  std::string module;
};

// Source pixels to render, in image coordinates.
struct Region {
  uint64_t left = 0;
  uint64_t top = 0;
  uint64_t width = 0;
  uint64_t height = 0;
};

// Columns and rows counted from the top-left of the grid.
struct GridPosition {
  int32_t column = 0;
  int32_t row = 0;
};

GridPosition ParseTilePosition(const std::string &text, const ChartInfo &info) {
  const size_t comma = text.find(',');
  long long column = -1;
  long long row = -1;
  try {
    size_t used = 0;
    if (comma == std::string::npos) throw std::invalid_argument(text);
    column = std::stoll(text.substr(0, comma), &used);
    if (used != comma) throw std::invalid_argument(text);
    row = std::stoll(text.substr(comma + 1), &used);
    if (used != text.size() - comma - 1) throw std::invalid_argument(text);
  } catch (const std::exception &) {
    throw UsageError("--tile needs COLUMN,ROW, got '" + text + "'");
  }
  if (column < 0 || row < 0 || column >= info.tilesAcross || row >= info.tilesDown) {
    throw UsageError("--tile " + text + " lies outside the grid of " +
                     std::to_string(info.tilesAcross) + " x " + std::to_string(info.tilesDown) +
                     " tiles");
  }
  return {static_cast<int32_t>(column), static_cast<int32_t>(row)};
}

RgbPalette OutputPalette(const ChartInfo &info, const std::string &choice) {
  const host::ColourTable colours =
      host::ColoursOf(info, host::ParsePaletteChoice(choice).value_or(host::PaletteChoice::kTile));
  RgbPalette palette{};
  for (size_t i = 0; i < palette.size(); ++i) {
    palette[i] = {colours[i].red, colours[i].green, colours[i].blue};
  }
  return palette;
}

// How the picture is drawn: the chart's palette and indices, or colours.
enum class Drawing { kPalette, kColour };

// Thrown by a palette render at its first damaged tile: the render starts
// again in colour, where the tile can be drawn in stripes.
struct DamageMet {};

// Whether [from, from + length) meets [start, start + size): the tiles a
// render decodes are the ones its region meets, in either drawing.
bool Overlaps(uint64_t start, uint64_t size, uint64_t from, uint64_t length) {
  return from < start + size && from + length > start;
}

// The tiles of one grid row, taken in order from the tiles the pool decodes
// ahead; a tile that failed has no pixels and draws in stripes.
class TileRow {
 public:
  TileRow(const ChartInfo &info, std::vector<bool> wanted,
          host::InOrder<host::DecodedTile> &decoded, Progress &progress, Drawing drawing)
      : info_(info),
        wanted_(std::move(wanted)),
        tiles_(wanted_.size()),
        decoded_(decoded),
        progress_(progress),
        drawing_(drawing) {}

  void Load(int32_t row) {
    if (row == row_) return;
    row_ = row;
    const size_t size = size_t{info_.tileWidth} * info_.tileHeight;
    for (size_t column = 0; column < tiles_.size(); ++column) {
      tiles_[column].pixels.clear();
      if (!wanted_[column]) continue;
      std::optional<host::DecodedTile> next = decoded_.Next();
      // The pool decodes exactly the wanted tiles of the rows drawn, in the
      // order they are drawn.
      if (!next || next->outcome.row != row ||
          next->outcome.column != static_cast<int32_t>(column)) {
        throw std::logic_error("render: tiles decoded out of order");
      }
      if (!next->outcome.ok() || next->tile.pixels.size() != size) {
        if (drawing_ == Drawing::kPalette) throw DamageMet{};
        progress_.Clear();
        PrintError(next->outcome.Describe() + "; drawn in red and white stripes");
        ++failures_;
      } else {
        tiles_[column] = std::move(next->tile);
      }
    }
  }

  // Row y (from the tile's top) of the tile in `column`; nothing when the
  // tile failed.
  const uint8_t *Row(size_t column, uint32_t y) const {
    const std::vector<uint8_t> &pixels = tiles_[column].pixels;
    if (pixels.empty()) return nullptr;
    return host::TileRowTopDown(tiles_[column], info_.tileWidth, info_.tileHeight, y);
  }

  uint64_t failures() const noexcept { return failures_; }

 private:
  const ChartInfo &info_;
  std::vector<bool> wanted_;
  std::vector<host::Tile> tiles_;
  host::InOrder<host::DecodedTile> &decoded_;
  Progress &progress_;
  Drawing drawing_;
  int32_t row_ = -1;
  uint64_t failures_ = 0;
};

// Fills one output row from the tiles of the loaded row: each tile's part
// is copied as one span (or sampled every `step` pixels with --reduce).
void AssembleRow(const TileRow &tiles, const ChartInfo &info, const Region &region, uint64_t step,
                 uint32_t inTileY, uint8_t *row, uint64_t outWidth) {
  uint64_t x = 0;
  while (x < outWidth) {
    const uint64_t sourceX = region.left + x * step;
    const uint64_t column = sourceX / info.tileWidth;
    const uint64_t tileLeft = column * info.tileWidth;
    // Output pixels up to `end` come from this tile.
    const uint64_t past = tileLeft + info.tileWidth - region.left;
    const uint64_t end = std::min(outWidth, (past + step - 1) / step);
    const uint8_t *source = tiles.Row(static_cast<size_t>(column), inTileY);
    uint8_t *to = row + x;
    const auto span = static_cast<size_t>(end - x);
    if (source == nullptr) {
      std::memset(to, 0, span);
    } else if (step == 1) {
      std::memcpy(to, source + (sourceX - tileLeft), span);
    } else {
      for (size_t i = 0; i < span; ++i) to[i] = source[sourceX - tileLeft + i * step];
    }
    x = end;
  }
}

// One output row in colour: each pixel the mean of its step x step block
// of source rows [top, top + step) (host::BlockMean); places beyond the
// region are uncovered, pixels of a failed tile are the damage stripes.
void AssembleColourRow(TileRow &tiles, const ChartInfo &info, const Region &region, uint64_t step,
                       uint64_t top, const host::ColourTable &colours, uint8_t *row,
                       uint64_t outWidth) {
  std::vector<host::BlockMean> means(static_cast<size_t>(outWidth));
  const uint64_t regionRight = region.left + region.width;
  const uint64_t regionBottom = region.top + region.height;
  for (uint64_t sourceY = top; sourceY < top + step; ++sourceY) {
    if (sourceY >= regionBottom) {
      for (host::BlockMean &mean : means) {
        for (uint64_t i = 0; i < step; ++i) mean.AddUncovered();
      }
      continue;
    }
    const uint64_t gridRow = sourceY / info.tileHeight;
    tiles.Load(static_cast<int32_t>(gridRow));
    const auto inTileY = static_cast<uint32_t>(sourceY - gridRow * info.tileHeight);
    for (uint64_t x = 0; x < outWidth; ++x) {
      host::BlockMean &mean = means[static_cast<size_t>(x)];
      for (uint64_t sourceX = region.left + x * step; sourceX < region.left + (x + 1) * step;
           ++sourceX) {
        if (sourceX >= regionRight) {
          mean.AddUncovered();
          continue;
        }
        const uint64_t column = sourceX / info.tileWidth;
        const uint8_t *source = tiles.Row(static_cast<size_t>(column), inTileY);
        mean.Add(source != nullptr ? colours[source[sourceX - column * info.tileWidth]]
                                   : host::DamageColour(sourceX, sourceY));
      }
    }
  }
  for (uint64_t x = 0; x < outWidth; ++x) means[static_cast<size_t>(x)].Write(row + x * 4);
}

// The output's name must say PNG: a name such as x.jpg would hold a PNG
// under another format's name.
void CheckOutputName(const std::string &output) {
  if (output == "-") {
    if (isatty(STDOUT_FILENO) == 1) {
      throw UsageError(
          "-o - writes the PNG to standard output, which is a terminal here; "
          "redirect it to a file or a pipe, or give a file name");
    }
    return;
  }
  const size_t dot = output.rfind('.');
  std::string extension = dot == std::string::npos ? "" : output.substr(dot);
  for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension != ".png") {
    throw UsageError("-o " + output + ": render writes PNG only; give a name ending in .png");
  }
}

// libdeflate's levels 0 to 12 onto zlib's 0 to 9 for the truecolour PNG.
int ZlibLevel(int level) { return std::min(level, 9); }

int Draw(const RenderOptions &options, const PooledChart &opened, Drawing drawing);

int RunRender(const RenderOptions &options) {
  CheckOutputName(options.output);
  std::optional<PooledChart> opened =
      OpenPooledChartForCommand(options.module, options.chart, options.threads);
  if (!opened) return kExitUsageOrIo;
  const ChartInfo &info = opened->chart->info();
  // Refused geometry keeps the sampling below inside the grid and the tiles.
  if (const std::string problem = host::GeometryProblem(info); !problem.empty()) {
    PrintError(options.chart + ": " + problem);
    return kExitChartProblems;
  }
  if (options.reduce > 1) return Draw(options, *opened, Drawing::kColour);
  try {
    return Draw(options, *opened, Drawing::kPalette);
  } catch (const DamageMet &) {
    return Draw(options, *opened, Drawing::kColour);
  }
}

int Draw(const RenderOptions &options, const PooledChart &opened, Drawing drawing) {
  const host::PoolChart &chart = *opened.chart;
  const ChartInfo &info = chart.info();
  const uint64_t step = options.reduce;
  Region region{0, 0, info.imageWidth, info.imageHeight};
  if (!options.tile.empty()) {
    // A single tile is drawn whole, with any part beyond the image.
    const GridPosition at = ParseTilePosition(options.tile, info);
    region = {uint64_t{info.tileWidth} * static_cast<uint32_t>(at.column),
              uint64_t{info.tileHeight} * static_cast<uint32_t>(at.row), info.tileWidth,
              info.tileHeight};
  }
  const uint64_t outWidth = (region.width + step - 1) / step;
  const uint64_t outHeight = (region.height + step - 1) / step;

  // The tiles to decode, row by row in drawing order: the columns and rows
  // the region meets. A palette render is never reduced, so it draws a
  // pixel of every one of them, as the block means do.
  std::vector<bool> wanted(info.tilesAcross);
  std::vector<int32_t> columns;
  for (size_t column = 0; column < wanted.size(); ++column) {
    wanted[column] =
        Overlaps(region.left, region.width, uint64_t{column} * info.tileWidth, info.tileWidth);
    if (wanted[column]) columns.push_back(static_cast<int32_t>(column));
  }
  std::vector<int32_t> rows;
  for (uint32_t row = 0; row < info.tilesDown; ++row) {
    if (Overlaps(region.top, region.height, uint64_t{row} * info.tileHeight, info.tileHeight)) {
      rows.push_back(static_cast<int32_t>(row));
    }
  }

  writer::OutputFile file(options.output, {options.chart}, /*allowStdout=*/true);
  // A palette render to standard output is held until it is done: it may
  // have to start again in colour.
  const bool hold = file.toStdout() && drawing == Drawing::kPalette;
  std::vector<uint8_t> held;
  const image::PngSink sink = [&](const uint8_t *bytes, size_t size) {
    if (hold) {
      held.insert(held.end(), bytes, bytes + size);
    } else {
      file.Write(bytes, size);
    }
  };
  const RgbPalette palette = OutputPalette(info, options.palette);
  // A row of tiles ahead of the one drawn, and a few a thread. A palette
  // render leaving at a damaged tile destroys it, which stops the decoding
  // (and waits for it) before the columns and rows go.
  const size_t window = columns.size() + 4 * opened.pool->size();
  host::InOrder<host::DecodedTile> decoded(
      *opened.pool, uint64_t{columns.size()} * rows.size(),
      host::TileDecoding(
          chart,
          [&columns, &rows](uint64_t i) {
            return host::TilePosition{columns[i % columns.size()], rows[i / columns.size()]};
          }),
      0, window);
  Progress progress("render", outHeight);
  TileRow tiles(info, std::move(wanted), decoded, progress, drawing);
  if (drawing == Drawing::kPalette) {
    PngEncoding encoding;
    encoding.level = options.level;
    encoding.threads = options.threads;
    PalettePngEncoder png(static_cast<uint32_t>(outWidth), static_cast<uint32_t>(outHeight),
                          palette, encoding, sink);
    for (uint64_t y = 0; y < outHeight; ++y) {
      const uint64_t sourceY = region.top + y * step;
      const uint64_t gridRow = sourceY / info.tileHeight;
      tiles.Load(static_cast<int32_t>(gridRow));
      const auto inTileY = static_cast<uint32_t>(sourceY - gridRow * info.tileHeight);
      png.AddRow(
          [&](uint8_t *row) { AssembleRow(tiles, info, region, step, inTileY, row, outWidth); });
      progress.Update(y + 1);
    }
    png.Finish();
  } else {
    host::ColourTable colours{};
    for (size_t i = 0; i < colours.size(); ++i) {
      colours[i] = {palette[i].red, palette[i].green, palette[i].blue};
    }
    image::RgbaPngWriter png(static_cast<uint32_t>(outWidth), static_cast<uint32_t>(outHeight),
                             ZlibLevel(options.level), sink);
    std::vector<uint8_t> row(static_cast<size_t>(outWidth) * 4);
    for (uint64_t y = 0; y < outHeight; ++y) {
      AssembleColourRow(tiles, info, region, step, region.top + y * step, colours, row.data(),
                        outWidth);
      png.AddRow(row.data());
      progress.Update(y + 1);
    }
    png.Finish();
  }
  if (hold) file.Write(held.data(), held.size());
  file.Commit();
  progress.Clear();
  // With the PNG on standard output the summary goes to stderr.
  std::fprintf(file.toStdout() ? stderr : stdout, "wrote %s: %llu x %llu pixels, %s palette%s%s\n",
               options.output.c_str(), static_cast<unsigned long long>(outWidth),
               static_cast<unsigned long long>(outHeight), options.palette.c_str(),
               drawing == Drawing::kColour ? ", truecolour with alpha" : "",
               step > 1 ? (", 1/" + std::to_string(step) + " scale, block means").c_str() : "");
  if (tiles.failures() != 0) {
    PrintError(options.chart + ": " + std::to_string(tiles.failures()) +
               " tile(s) could not be decoded and were drawn in red and white stripes (tile "
               "numbers count rows from the bottom; column and row from the top-left)");
    return kExitChartProblems;
  }
  return kExitOk;
}

}  // namespace

void AddRenderCommand(CLI::App &app, int &exitCode) {
  auto options = std::make_shared<RenderOptions>();
  CLI::App *command = app.add_subcommand(
      "render",
      "Draw the chart, or one tile, as an 8-bit palette PNG from tiles the module "
      "decodes on every core (--threads); with --reduce, or when a tile is damaged, as a "
      "truecolour PNG with alpha. The "
      "PNG is written beside its target and renamed into place when complete (-o - writes it "
      "to standard output, never to a terminal). Exit codes: 0 written, 1 some tile could not "
      "be decoded (it is named and drawn in red and white stripes, as the viewer draws it), 2 "
      "refused or not written.");
  command->add_option("chart", options->chart, "The chart file")->required();
  command
      ->add_option("-o,--output", options->output,
                   "The PNG file to write (its name ends in .png); - for standard output")
      ->required();
  command
      ->add_option("--palette", options->palette,
                   "tile: the tile palette; alt: altPalette's colours; gray: altPalette's gray "
                   "levels")
      ->check(CLI::IsMember({"tile", "alt", "gray"}))
      ->capture_default_str();
  command->add_option("--tile", options->tile,
                      "COLUMN,ROW from the top-left: draw only this tile, whole, with any part "
                      "beyond the image");
  command
      ->add_option("--reduce", options->reduce,
                   "Draw at 1/N scale: each pixel the mean of an N x N block, as the viewer "
                   "reduces (a truecolour PNG)")
      ->check(CLI::Range(1u, 65536u))
      ->capture_default_str();
  command
      ->add_option("--threads", options->threads,
                   std::string("Threads decoding tiles (one module instance each) and "
                               "compressing the palette PNG; 0 for one a core, 1 for all the work "
                               "on one. ") +
                       host::kInstanceMemoryNote)
      ->check(CLI::Range(0u, 1024u))
      ->capture_default_str();
  command
      ->add_option("--level", options->level,
                   "PNG compression, 0 (stored) to 12 (smallest, slowest); a truecolour PNG "
                   "takes at most 9")
      ->check(CLI::Range(kPngMinLevel, kPngMaxLevel))
      ->capture_default_str();
  AddModuleOption(*command, options->module);
  command->callback(
      [options, &exitCode] { exitCode = RunReportingErrors([&] { return RunRender(*options); }); });
}

}  // namespace tilechart::tools
