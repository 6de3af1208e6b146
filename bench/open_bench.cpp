// OpenChart + CloseChart through the table for charts of 1 to 1 000 000
// tiles (empty tile blocks: the cost is the header, the index and the
// checksum table), with the time per tile and the memory a handle holds.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>

#include "bench_charts.h"
#include "platform/instrument.h"
#include "tilechart/platform.h"

namespace tcbench {
namespace {

struct Grid {
  uint32_t across;
  uint32_t down;
};

const std::string &GridChart(Grid grid) {
  static std::map<uint64_t, std::string> paths;
  const uint64_t key = uint64_t{grid.across} << 32 | grid.down;
  auto found = paths.find(key);
  if (found != paths.end()) return found->second;
  // One-pixel tiles, every block empty: version 10, so with checksums.
  tilechart::writer::ChartBuilder builder(10);
  builder.SetGeometry(grid.across, grid.down, 1, 1);
  const uint32_t count = grid.across * grid.down;
  for (uint32_t n = 0; n < count; ++n) builder.SetTileStream(n, {});
  const std::string name = "open-" + std::to_string(count) + ".chart";
  return paths[key] = WriteScratch(name, builder.Build());
}

#if defined(TILECHART_HAVE_INSTRUMENT)
// Bytes of the live block behind an address the module keeps locked.
double BlockBytes(const void *address) {
  if (address == nullptr) return 0;
  return static_cast<double>(tcplat_block_size(GlobalHandle(address)));
}
#endif

void OpenClose(benchmark::State &state, Grid grid) {
  const std::string &path = GridChart(grid);
  const OperationTable &module = Module();
  const double count = static_cast<double>(grid.across) * grid.down;
  for (auto _ : state) {
    ChartHandle *handle = nullptr;
    if (module.OpenChart(&module, &handle, path.c_str()) != SDK_OK) {
      state.SkipWithError("OpenChart failed");
      break;
    }
    module.CloseChart(handle);
  }
  state.counters["tiles"] = count;
  // Seconds per tile, shown by the reporter in its own units.
  state.counters["per_tile"] = benchmark::Counter(
      count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
#if defined(TILECHART_HAVE_INSTRUMENT)
  // What an open chart holds, from its blocks: the handle record, the
  // bitmap header, the tile table (20 bytes a tile) and the checksums (4).
  ChartHandle *handle = nullptr;
  module.OpenChart(&module, &handle, path.c_str());
  const double fixed = BlockBytes(handle) + BlockBytes(handle->bitmapInfo);
  const double perTile = BlockBytes(handle->tileTable) + BlockBytes(handle->tileChecksums);
  module.CloseChart(handle);
  state.counters["held_fixed_bytes"] = fixed;
  state.counters["held_bytes_per_tile"] = perTile / count;
#endif
}

const bool registered = [] {
  const Grid grids[] = {{1, 1}, {100, 10}, {1000, 100}, {1000, 1000}};
  for (Grid grid : grids) {
    const std::string name = "OpenClose/" + std::to_string(grid.across * grid.down);
    benchmark::RegisterBenchmark(name.c_str(), OpenClose, grid)->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
}  // namespace tcbench
