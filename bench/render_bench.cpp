// A whole 10 000 x 8 000 chart, tile by tile through the table, assembled
// into image rows as a renderer does (one row of tiles at a time, rows
// turned top side up), and the toolkit's `render` writing it as a PNG.
// Then a 200-MPixel chart rendered four ways, each a process of its own:
// the old single-threaded renderer (bench/reference_render.cpp), `render`
// on one thread and on every core, and gdal_translate through our driver.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench_charts.h"
#include "tilechart/platform.h"

namespace tilechart::bench {
namespace {

constexpr uint32_t kWidth = 10000, kHeight = 8000;

const std::string &FullChart(Content content) {
  static std::string paths[2];
  std::string &path = paths[content == Content::kChart ? 0 : 1];
  if (path.empty()) {
    path = WriteImageChart(std::string("full-") + ContentName(content) + ".chart",
                           MakeImage(content, kWidth, kHeight), kWidth, kHeight, 253, 254);
  }
  return path;
}

void AssembleRows(benchmark::State &state, Content content) {
  const std::string &path = FullChart(content);
  const OperationTable &module = Module();
  ChartHandle *handle = OpenOrDie(path);
  ChartInfo info{};
  module.GetChartInfo(handle, &info);
  std::vector<uint8_t> buffer(SDK_MAX_TILE_BLOCK);
  // One row of tiles, image width wide.
  std::vector<uint8_t> rows(size_t{info.tileHeight} * info.imageWidth);
  uint64_t digest = 0;
  // Module calls and row assembly timed apart, as the counters report them.
  using Clock = std::chrono::steady_clock;
  Clock::duration decoding{}, assembling{};
  for (auto _ : state) {
    for (uint32_t row = 0; row < info.tilesDown; ++row) {
      for (uint32_t column = 0; column < info.tilesAcross; ++column) {
        const Clock::time_point start = Clock::now();
        int32_t number = 0;
        uint32_t length = 0;
        module.GetTileNumber(handle, static_cast<int32_t>(column), static_cast<int32_t>(row),
                             &number);
        module.GetTileLength(handle, number, &length);
        module.ReadTile(handle, number, buffer.data());
        HGLOBAL block = nullptr;
        if (module.DecodeTile(handle, number, buffer.data(), &block) != SDK_OK) {
          state.SkipWithError("DecodeTile failed");
          break;
        }
        const Clock::time_point decoded = Clock::now();
        const auto *bitmap = static_cast<const uint8_t *>(GlobalLock(block));
        const uint8_t *pixels = bitmap + 1064;
        const uint32_t left = column * info.tileWidth;
        const uint32_t span =
            left + info.tileWidth <= info.imageWidth ? info.tileWidth : info.imageWidth - left;
        for (uint32_t y = 0; y < info.tileHeight; ++y) {
          // The bitmap holds the bottom row first.
          std::memcpy(&rows[size_t{info.tileHeight - 1 - y} * info.imageWidth + left],
                      pixels + size_t{y} * info.tileWidth, span);
        }
        GlobalUnlock(block);
        GlobalFree(block);
        const Clock::time_point assembled = Clock::now();
        decoding += decoded - start;
        assembling += assembled - decoded;
      }
      digest += rows[digest % rows.size()];
      benchmark::DoNotOptimize(digest);
    }
  }
  module.CloseChart(handle);
  const double rounds = static_cast<double>(state.iterations());
  if (rounds > 0) {
    state.counters["decode_ms"] =
        std::chrono::duration<double, std::milli>(decoding).count() / rounds;
    state.counters["assembly_ms"] =
        std::chrono::duration<double, std::milli>(assembling).count() / rounds;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

#if defined(TC_BENCH_CLI)
// The toolkit's whole render, PNG encoding included, as a separate process
// (its start-up is a few milliseconds of a run of seconds).
void RenderPng(benchmark::State &state, Content content) {
  const std::string &path = FullChart(content);
  const std::string output = path + ".png";
  const std::string command =
      std::string("'") + TC_BENCH_CLI + "' render '" + path + "' -o '" + output + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("tilechart render failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}
#endif

#if defined(TC_BENCH_CLI) && defined(TC_BENCH_REFERENCE)
#if !defined(TC_BENCH_GDAL_PLUGINS)
// No driver built: gdal_translate fails and its benchmark says so.
#define TC_BENCH_GDAL_PLUGINS "/nonexistent"
#endif
constexpr uint32_t kLargeWidth = 16000, kLargeHeight = 12500;

const std::string &LargeChart() {
  static const std::string path =
      WriteImageChart("large-chart.chart", MakeImage(Content::kChart, kLargeWidth, kLargeHeight),
                      kLargeWidth, kLargeHeight, 253, 254);
  return path;
}

enum class Renderer { kReference, kOneThreadBefore, kOneThread, kEveryCore, kGdal };

// The toolkit as it was before the flushed band encoder
// (bench/build_before.sh), named by TILECHART_BENCH_BEFORE.
std::string BeforeCli() {
  const char *path = std::getenv("TILECHART_BENCH_BEFORE");
  return path != nullptr ? path : "/nonexistent/tilechart-before";
}

std::string RenderCommand(Renderer renderer, const std::string &chart, const std::string &out) {
  const std::string quoted = "'" + chart + "' ";
  switch (renderer) {
    case Renderer::kReference:
      return std::string("'") + TC_BENCH_REFERENCE + "' " + quoted + "'" + out + "'";
    case Renderer::kOneThreadBefore:
      return "'" + BeforeCli() + "' render " + quoted + "-o '" + out + "' --threads 1 > /dev/null";
    case Renderer::kOneThread:
      return std::string("'") + TC_BENCH_CLI + "' render " + quoted + "-o '" + out +
             "' --threads 1 > /dev/null";
    case Renderer::kEveryCore:
      return std::string("'") + TC_BENCH_CLI + "' render " + quoted + "-o '" + out +
             "' > /dev/null";
    case Renderer::kGdal:
      return std::string("GDAL_DRIVER_PATH='") + TC_BENCH_GDAL_PLUGINS +
             "' gdal_translate -q -of PNG -co ZLEVEL=3 " + quoted + "'" + out + "'";
  }
  return {};
}

// The file size is reported with the time: the new encoder must keep files
// within a few percent of the old one's.
void RenderLarge(benchmark::State &state, Renderer renderer) {
  const std::string &chart = LargeChart();
  const std::string out = chart + "." + std::to_string(static_cast<int>(renderer)) + ".png";
  const std::string command = RenderCommand(renderer, chart, out);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      break;
    }
  }
  std::error_code error;
  const auto bytes = std::filesystem::file_size(out, error);
  state.counters["png_bytes"] = error ? 0.0 : static_cast<double>(bytes);
  std::filesystem::remove(out, error);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLargeWidth * kLargeHeight);
}
#endif

const bool registered = [] {
  for (Content content : {Content::kChart, Content::kPhoto}) {
    benchmark::RegisterBenchmark((std::string("FullChartRows/") + ContentName(content)).c_str(),
                                 AssembleRows, content)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#if defined(TC_BENCH_CLI)
    benchmark::RegisterBenchmark((std::string("FullChartPng/") + ContentName(content)).c_str(),
                                 RenderPng, content)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
#endif
  }
#if defined(TC_BENCH_CLI) && defined(TC_BENCH_REFERENCE)
  const std::pair<const char *, Renderer> renderers[] = {
      {"reference", Renderer::kReference},
      {"one_thread_before", Renderer::kOneThreadBefore},
      {"one_thread", Renderer::kOneThread},
      {"every_core", Renderer::kEveryCore},
      {"gdal_translate", Renderer::kGdal}};
  for (const auto &[name, renderer] : renderers) {
    benchmark::RegisterBenchmark((std::string("LargeRender/") + name).c_str(), RenderLarge,
                                 renderer)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  }
#endif
  return true;
}();

}  // namespace
}  // namespace tilechart::bench
