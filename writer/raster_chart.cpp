// Each pass is a pipeline of bands: the next band is read (or restored from
// the kept rows) on a thread of its own while this one is remapped, and
// the previous one is compressed and written on another. The futures are
// declared after the buffers they use, so a failure waits for the work in
// flight before the buffers go.
#include "writer/raster_chart.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "image/quantise.h"
#include "writer/kept_rows.h"

namespace tilechart::writer {

namespace {

// Bytes a pixel of a band: RGBA and indices, two of each.
constexpr uint64_t kBandBytesAPixel = 10;

Palette ChartPalette(const image::RgbPalette &colours) {
  Palette palette{};
  for (size_t i = 0; i < palette.size(); ++i) {
    palette[i] = PaletteEntry{colours[i].blue, colours[i].green, colours[i].red, 0};
  }
  return palette;
}

// The band's work runs on many threads, each freeing into an allocator
// arena of its own, where the pages stay (130 MB of a 20000-pixel-wide
// image's second pass): they go back to the system after every band.
void ReturnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void Report(const RasterChartOptions &options, RasterPass pass, uint32_t done, uint32_t total) {
  if (options.progress) options.progress(pass, done, total);
}

// Rows of band `b` of an image `height` rows high cut into bands of
// `bandRows`.
uint32_t BandRows(uint32_t b, uint32_t bandRows, uint32_t height) {
  const uint64_t top = uint64_t{b} * bandRows;
  return top >= height ? 0 : static_cast<uint32_t>(std::min<uint64_t>(bandRows, height - top));
}

uint64_t CopyIndexed(RowSource &source, ChartBuilder &settings, ChartSink sink,
                     const RasterChartOptions &options, unsigned threads) {
  settings.SetTilePalette(source.palette());
  if (options.altPalette) settings.SetAltPalette(*options.altPalette);
  const uint32_t width = source.width();
  const uint32_t height = source.height();
  const uint32_t bandRows = settings.Header().tileHeight;
  std::vector<uint8_t> bands[2];
  for (auto &band : bands) band.resize(size_t{width} * bandRows);
  ChartStreamWriter chart(settings, std::move(sink), threads);
  std::future<void> reading;
  if (const uint32_t rows = BandRows(0, bandRows, height); rows != 0) {
    reading = std::async(std::launch::async,
                         [&source, &bands, rows] { source.ReadRows(bands[0].data(), rows); });
  }
  uint32_t done = 0;
  for (uint32_t b = 0; b < chart.bandCount(); ++b) {
    const uint32_t rows = BandRows(b, bandRows, height);
    if (rows != 0) reading.get();
    if (const uint32_t next = BandRows(b + 1, bandRows, height); next != 0) {
      uint8_t *to = bands[(b + 1) % 2].data();
      reading = std::async(std::launch::async, [&source, to, next] { source.ReadRows(to, next); });
    }
    chart.WriteBand(bands[b % 2].data(), width, rows);
    done += rows;
    Report(options, RasterPass::kWritingTiles, done, height);
  }
  chart.Finish();
  return chart.fileSize();
}

}  // namespace

std::string BandMemoryProblem(uint32_t imageWidth, uint32_t tileHeight) {
  const uint64_t band = uint64_t{imageWidth} * tileHeight * kBandBytesAPixel;
  if (band <= kBandMemoryLimit) return {};
  return "one row of tiles " + std::to_string(tileHeight) + " pixels high of this " +
         std::to_string(imageWidth) + "-pixel-wide image needs " + std::to_string(band >> 20) +
         " MiB, more than the " + std::to_string(kBandMemoryLimit >> 20) +
         " MiB allowed; use shorter tiles";
}

ChartSink FileSink(OutputFile &file) {
  return [&file](uint64_t offset, const uint8_t *data, size_t size) {
    file.WriteAt(offset, data, size);
  };
}

RasterChartResult WriteRasterChart(RowSource &source, ChartBuilder settings, ChartSink sink,
                                   const RasterChartOptions &options) {
  const ChartHeader &header = settings.Header();
  const uint32_t width = source.width();
  const uint32_t height = source.height();
  if (header.imageWidth != width || header.imageHeight != height) {
    throw std::invalid_argument("the chart's geometry is not the source's size");
  }
  if (const std::string problem = BandMemoryProblem(width, header.tileHeight); !problem.empty()) {
    throw std::invalid_argument(problem);
  }
  const unsigned threads =
      options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  RasterChartResult result;
  if (source.indexed()) {
    result.fileSize = CopyIndexed(source, settings, std::move(sink), options, threads);
    return result;
  }
  result.quantised = true;

  // First pass: colours counted, rows kept, the next band read meanwhile.
  const uint32_t bandRows = header.tileHeight;
  const size_t rgbaBand = size_t{width} * 4 * bandRows;
  std::vector<uint8_t> rgba[2];
  for (auto &band : rgba) band.resize(rgbaBand);
  image::PaletteQuantiser quantiser(width, height, threads);
  KeptRows kept(width, source.worthKeeping() ? options.keptRowsBudget : 0, threads);
  {
    std::future<void> reading = std::async(std::launch::async, [&source, &rgba, bandRows, height] {
      source.ReadRows(rgba[0].data(), BandRows(0, bandRows, height));
    });
    uint32_t done = 0;
    for (uint32_t b = 0; done < height; ++b) {
      const uint32_t rows = BandRows(b, bandRows, height);
      reading.get();
      if (const uint32_t next = BandRows(b + 1, bandRows, height); next != 0) {
        uint8_t *to = rgba[(b + 1) % 2].data();
        reading =
            std::async(std::launch::async, [&source, to, next] { source.ReadRows(to, next); });
      }
      const uint8_t *band = rgba[b % 2].data();
      std::future<bool> keeping;
      if (kept.complete()) {
        keeping =
            std::async(std::launch::async, [&kept, band, rows] { return kept.Keep(band, rows); });
      }
      quantiser.AddRows(band, rows);
      if (keeping.valid()) keeping.get();
      done += rows;
      Report(options, RasterPass::kCountingColours, done, height);
    }
  }
  kept.EndKeeping();
  settings.SetTilePalette(ChartPalette(quantiser.ChoosePalette()));
  ReturnFreedMemory();
  result.readTwice = !kept.complete();
  if (result.readTwice) source.Rewind();

  // Second pass: each band restored (or read again), remapped and written.
  const auto fetch = [&source, &kept, readTwice = result.readTwice](uint8_t *to, uint32_t rows) {
    if (readTwice) {
      source.ReadRows(to, rows);
    } else {
      kept.Restore(to);
    }
  };
  std::vector<uint8_t> indices[2];
  for (auto &band : indices) band.resize(size_t{width} * bandRows);
  ChartStreamWriter chart(settings, std::move(sink), threads);
  std::future<void> fetching = std::async(std::launch::async, [&fetch, &rgba, bandRows, height] {
    fetch(rgba[0].data(), BandRows(0, bandRows, height));
  });
  std::future<void> writing;
  uint32_t done = 0;
  for (uint32_t b = 0; b < chart.bandCount(); ++b) {
    // Not the writer's NextBandRows: the band before may still be in
    // writing.
    const uint32_t rows = BandRows(b, bandRows, height);
    if (rows == 0) {
      // Grid rows past the image (a chart whose grid reaches beyond it).
      if (writing.valid()) writing.get();
      chart.WriteBand(nullptr, width, 0);
      continue;
    }
    fetching.get();
    if (const uint32_t next = BandRows(b + 1, bandRows, height); next != 0) {
      uint8_t *to = rgba[(b + 1) % 2].data();
      fetching = std::async(std::launch::async, [&fetch, to, next] { fetch(to, next); });
    }
    uint8_t *remapped = indices[b % 2].data();
    quantiser.Remap(rgba[b % 2].data(), rows, remapped);
    if (writing.valid()) writing.get();
    writing = std::async(std::launch::async, [&chart, remapped, width, rows] {
      chart.WriteBand(remapped, width, rows);
    });
    done += rows;
    ReturnFreedMemory();
    Report(options, RasterPass::kWritingTiles, done, height);
  }
  if (writing.valid()) writing.get();
  chart.Finish();
  result.fileSize = chart.fileSize();
  return result;
}

}  // namespace tilechart::writer
