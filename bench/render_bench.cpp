// A whole 10 000 x 8 000 chart, tile by tile through the table, assembled
// into image rows as a renderer does (one row of tiles at a time, rows
// turned top side up), and the toolkit's `render` writing it as a PNG.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_charts.h"
#include "tilechart/platform.h"

namespace tcbench {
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
  std::vector<uint8_t> buffer(SDK_BITMAP_BLOCK_SIZE);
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
  return true;
}();

}  // namespace
}  // namespace tcbench
