// `tilechart render`: the whole chart, or one tile, as an 8-bit palette PNG
// made of tiles decoded through the module.
//
// Tiles are decoded on every core (one module instance each), in order,
// at most about a row of tiles ahead of the row being drawn; their rows are
// copied span by span straight into the PNG encoder's bands, which it
// compresses on its threads. Memory stays at two rows of tiles and a few
// bands a thread, whatever the chart's size. With --reduce N the output keeps every Nth
// pixel of every Nth row (the top-left pixel of each N x N block), and
// tiles holding no such pixel are not decoded. A tile that fails is named
// on stderr and drawn with index 0; the render goes on and exits 1 at the
// end.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/chart_geometry.h"
#include "host/module_pool.h"
#include "host/palette_choice.h"
#include "host/tilechart_host.h"
#include "image/png_band_encoder.h"
#include "tools/commands.h"
#include "tools/output_file.h"
#include "tools/progress.h"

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

// Whether any of the samples start, start + step, ... (count of them) falls
// in [from, to).
bool Sampled(uint64_t start, uint64_t step, uint64_t count, uint64_t from, uint64_t to) {
  const uint64_t first = from <= start ? 0 : (from - start + step - 1) / step;
  return first < count && start + first * step < to;
}

// The tiles of one grid row, taken in order from the tiles the pool
// decodes ahead; a tile that failed has no pixels and draws as index 0.
class TileRow {
 public:
  TileRow(const host::PoolChart &chart, const std::vector<bool> &wanted,
          host::InOrder<host::DecodedTile> &decoded, Progress &progress)
      : chart_(chart),
        wanted_(wanted),
        tiles_(wanted.size()),
        decoded_(decoded),
        progress_(progress) {}

  void Load(int32_t row) {
    if (row == row_) return;
    row_ = row;
    const ChartInfo &info = chart_.info();
    const size_t size = size_t{info.tileWidth} * info.tileHeight;
    for (size_t column = 0; column < tiles_.size(); ++column) {
      tiles_[column].pixels.clear();
      if (!wanted_[column]) continue;
      std::optional<host::DecodedTile> next = decoded_.Next();
      // The pool decodes exactly the wanted tiles of the rows drawn, in
      // the order they are drawn.
      if (!next || next->outcome.row != row ||
          next->outcome.column != static_cast<int32_t>(column)) {
        throw std::logic_error("render: tiles decoded out of order");
      }
      const host::TileOutcome &outcome = next->outcome;
      if (!outcome.ok() || next->tile.pixels.size() != size) {
        progress_.Clear();
        PrintError(outcome.Describe() + "; drawn with index 0");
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
    const ChartInfo &info = chart_.info();
    return host::TileRowTopDown(tiles_[column], info.tileWidth, info.tileHeight, y);
  }

  uint64_t failures() const noexcept { return failures_; }

 private:
  const host::PoolChart &chart_;
  const std::vector<bool> &wanted_;
  std::vector<host::Tile> tiles_;
  host::InOrder<host::DecodedTile> &decoded_;
  Progress &progress_;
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

int RunRender(const RenderOptions &options) {
  std::optional<PooledChart> opened =
      OpenPooledChartForCommand(options.module, options.chart, options.threads);
  if (!opened) return kExitUsageOrIo;
  const host::PoolChart &chart = *opened->chart;
  const ChartInfo &info = chart.info();
  // Refused geometry keeps the sampling below inside the grid and the tiles.
  if (const std::string problem = host::GeometryProblem(info); !problem.empty()) {
    PrintError(options.chart + ": " + problem);
    return kExitChartProblems;
  }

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

  std::vector<bool> wanted(info.tilesAcross);
  for (size_t column = 0; column < wanted.size(); ++column) {
    const uint64_t from = uint64_t{column} * info.tileWidth;
    wanted[column] = Sampled(region.left, step, outWidth, from, from + info.tileWidth);
  }
  // The tiles to decode, row by row in drawing order: the wanted columns of
  // every grid row an output row samples.
  std::vector<int32_t> columns;
  for (size_t column = 0; column < wanted.size(); ++column) {
    if (wanted[column]) columns.push_back(static_cast<int32_t>(column));
  }
  std::vector<int32_t> rows;
  for (uint32_t row = 0; row < info.tilesDown; ++row) {
    const uint64_t from = uint64_t{row} * info.tileHeight;
    if (Sampled(region.top, step, outHeight, from, from + info.tileHeight)) {
      rows.push_back(static_cast<int32_t>(row));
    }
  }

  OutputFile file(options.output, {options.chart}, /*allowStdout=*/true);
  PngEncoding encoding;
  encoding.level = options.level;
  encoding.threads = options.threads;
  PalettePngEncoder png(static_cast<uint32_t>(outWidth), static_cast<uint32_t>(outHeight),
                        OutputPalette(info, options.palette), encoding,
                        [&file](const uint8_t *bytes, size_t size) { file.Write(bytes, size); });
  // A row of tiles ahead of the one drawn, and a few a thread.
  const size_t window = columns.size() + 4 * opened->pool->size();
  host::InOrder<host::DecodedTile> decoded(
      *opened->pool, uint64_t{columns.size()} * rows.size(),
      host::TileDecoding(
          chart,
          [&columns, &rows](uint64_t i) {
            return host::TilePosition{columns[i % columns.size()], rows[i / columns.size()]};
          }),
      0, window);
  Progress progress("render", outHeight);
  TileRow tiles(chart, wanted, decoded, progress);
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
  file.Commit();
  progress.Clear();
  // With the PNG on standard output the summary goes to stderr.
  std::fprintf(file.toStdout() ? stderr : stdout, "wrote %s: %llu x %llu pixels, %s palette%s\n",
               options.output.c_str(), static_cast<unsigned long long>(outWidth),
               static_cast<unsigned long long>(outHeight), options.palette.c_str(),
               step > 1 ? (", 1/" + std::to_string(step) + " scale").c_str() : "");
  if (tiles.failures() != 0) {
    PrintError(options.chart + ": " + std::to_string(tiles.failures()) +
               " tile(s) could not be decoded and were drawn with index 0");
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
      "decodes. The PNG is written beside its target and renamed into place when complete "
      "(-o - writes it to standard output). Exit codes: 0 written, 1 some tile could not be "
      "decoded (it is drawn with index 0), 2 refused or not written.");
  command->add_option("chart", options->chart, "The chart file")->required();
  command
      ->add_option("-o,--output", options->output, "The PNG file to write; - for standard output")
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
  command->add_option("--reduce", options->reduce, "Keep every Nth pixel of every Nth row")
      ->check(CLI::Range(1u, 65536u))
      ->capture_default_str();
  command
      ->add_option("--threads", options->threads,
                   std::string("Threads decoding tiles (one module instance each) and compressing "
                               "the PNG; 0 for one a core, 1 for all the work on one. ") +
                       host::kInstanceMemoryNote)
      ->check(CLI::Range(0u, 1024u))
      ->capture_default_str();
  command
      ->add_option("--level", options->level,
                   "PNG compression, 0 (stored) to 12 (smallest, slowest)")
      ->check(CLI::Range(kPngMinLevel, kPngMaxLevel))
      ->capture_default_str();
  AddModuleOption(*command, options->module);
  command->callback(
      [options, &exitCode] { exitCode = RunReportingErrors([&] { return RunRender(*options); }); });
}

}  // namespace tilechart::tools
