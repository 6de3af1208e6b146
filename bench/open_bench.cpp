// OpenChart + CloseChart through the table for charts of 1 to 1 000 000
// tiles (empty tile blocks: the cost is the header, the index and the
// checksum table), with the time per tile and the memory a handle holds.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "bench_charts.h"

namespace tilechart::bench {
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

#if defined(__GLIBC__)
// Heap bytes an open chart holds, as the allocator counts them: its blocks
// and the platform layer's record of them.
double HeldBytes(const OperationTable &module, const std::string &path) {
  const size_t before = mallinfo2().uordblks;
  ChartHandle *handle = nullptr;
  module.OpenChart(&module, &handle, path.c_str());
  const size_t after = mallinfo2().uordblks;
  module.CloseChart(handle);
  return after >= before ? static_cast<double>(after - before) : 0.0;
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
#if defined(__GLIBC__)
  // What an open chart holds: a one-tile chart's bytes are the fixed part
  // (the handle record, the bitmap header), the growth beyond it per tile
  // the tile table and the checksums.
  const double fixed = HeldBytes(module, GridChart({1, 1}));
  state.counters["held_fixed_bytes"] = fixed;
  if (count > 1) {
    state.counters["held_bytes_per_tile"] = (HeldBytes(module, path) - fixed) / (count - 1);
  }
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
}  // namespace tilechart::bench
