// One raster-to-chart pipeline, for every program that makes charts from
// pixels (`tilechart make`, GDAL's CreateCopy):
//
//   ChartBuilder settings(version);          // header fields, texts, corners,
//   settings.SetGeometry(w, h, tw, th);      // geometry
//   OutputFile file(path, {input});
//   WriteRasterChart(source, settings, FileSink(file), options);
//   file.Commit();
//
// An indexed source keeps its palette and indices exactly. Any other is
// reduced to 256 colours in two passes over its rows (image/quantise.h):
// the first counts the colours and keeps the rows, compressed, as long as
// they fit RasterChartOptions::keptRowsBudget (and the source finds them
// worth keeping, RowSource::worthKeeping); the second remaps each band
// to the chosen palette from what was kept, or from the source read again
// (RowSource::Rewind) when the rows did not fit. Reading, remapping and
// compressing overlap: while one band is compressed and written, the next
// is remapped and the one after it read. Memory is a few bands and the
// kept rows, whatever the image's size.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "writer/chart_stream_writer.h"
#include "writer/chart_writer.h"
#include "writer/output_file.h"
#include "writer/row_source.h"

namespace tilechart::writer {

// The memory the first pass's rows may take, compressed, to spare the
// second pass a read of the source: for a 200-MPixel scanned map about
// 120 MiB; images that need more are read twice.
inline constexpr uint64_t kKeptRowsBudget = uint64_t{128} << 20;
// A band of tile rows is held as RGBA and as indices, twice each for the
// overlap (10 bytes a pixel); tile heights that need more are refused.
inline constexpr uint64_t kBandMemoryLimit = uint64_t{1} << 30;

enum class RasterPass { kCountingColours, kWritingTiles };

struct RasterChartOptions {
  // Threads compressing tiles and remapping (0: one a processor).
  unsigned threads = 0;
  uint64_t keptRowsBudget = kKeptRowsBudget;
  // Told the rows done of `total` in each pass; may throw to stop (the
  // exception reaches the caller of WriteRasterChart).
  std::function<void(RasterPass pass, uint32_t rowsDone, uint32_t total)> progress;
  // The alternative palette of an indexed source whose indices it shares (a
  // chart copied to a chart); otherwise the chart's alternative palette is
  // the tile palette's copy. Ignored when the colours are reduced, since the
  // indices are then new.
  std::optional<Palette> altPalette;
};

struct RasterChartResult {
  bool quantised = false;  // colours reduced to 256
  bool readTwice = false;  // the rows did not fit the budget
  uint64_t fileSize = 0;
};

// The band memory rule as one sentence ("one row of tiles of this 20000
// pixel wide image needs ... MiB, more than the 1024 MiB allowed; use
// shorter tiles"); empty when the band fits.
std::string BandMemoryProblem(uint32_t imageWidth, uint32_t tileHeight);

// Writes the chart of `source` with the header fields of `settings`, whose
// geometry must match the source's size; the tile palette comes from the
// source or the quantiser. Throws std::invalid_argument for a mismatch or a
// band over BandMemoryProblem's limit, and whatever the source, the
// quantiser (image::ImageError), the sink or the progress callback throws.
RasterChartResult WriteRasterChart(RowSource &source, ChartBuilder settings, ChartSink sink,
                                   const RasterChartOptions &options = {});

// A sink writing to an output file at each offset.
ChartSink FileSink(OutputFile &file);

}  // namespace tilechart::writer
