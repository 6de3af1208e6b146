// The Windows DLL timed as a host sees it, for running under Wine: every
// module given is loaded with LoadLibraryA and decodes the same tiles
// through its table, beside bare libdeflate and bare zlib on the same
// streams in the same process. Each tile is decoded by every method in
// turn (in a fresh order for every tile), so all see the same moments of a
// shared machine. Prints JSON for bench/report.py.
//
//   tilechart_dll_bench --module NAME=DLL... [--chart NAME=CHART...]
//                       [--generated] [--repetitions N] [--seconds S]
//
// --generated adds the benchmarks' own chart-like and photo-like charts.

#include <libdeflate.h>
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench_content.h"
#include "tile/transit_scramble.h"
#include "tilechart/tilechart.h"

namespace {

using Clock = std::chrono::steady_clock;

// Messages go to stderr, which keeps them out of the JSON on stdout. Exiting here runs no
// destructors of local objects and closes no charts.
[[noreturn]] void Die(const std::string &message) {
  std::fprintf(stderr, "tilechart_dll_bench: %s\n", message.c_str());
  std::exit(2);
}

// The library handle is not kept because the DLL stays loaded until the process ends; `table` and
// `exit` come from it and rely on that.
struct LoadedModule {
  std::string name;
  std::string path;
  OperationTable *table = nullptr;
  SDK_ExitFn exit = nullptr;
};

template <typename Fn>
Fn Export(HMODULE library, const char *name) {
  // The pointer's bytes are copied instead of cast between unrelated function types. A missing
  // export stays null, which Load tests for.
  FARPROC found = GetProcAddress(library, name);
  Fn fn = nullptr;
  static_assert(sizeof fn == sizeof found);
  std::memcpy(&fn, &found, sizeof fn);
  return fn;
}

// Both exports are checked before init is called, so a DLL lacking either is never started. The
// table init delivers is also what main hands back to `exit`.
LoadedModule Load(const std::string &name, const std::string &path) {
  HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr) {
    Die("cannot load " + path + " (error " + std::to_string(GetLastError()) + ")");
  }
  const auto init = Export<SDK_InitFn>(library, SDK_INIT_NAME);
  const auto exit = Export<SDK_ExitFn>(library, SDK_EXIT_NAME);
  if (init == nullptr || exit == nullptr) Die(path + " is not a tilechart module");
  OperationTable *table = nullptr;
  if (init(SDK_HANDSHAKE, &table) != SDK_OK) Die(SDK_INIT_NAME " of " + path + " failed");
  return {name, path, table, exit};
}

// Both vectors have the same length. DecodeTile gets a copy of `transit`, the bare decoders read
// `stream` directly.
struct Tile {
  int32_t number = 0;
  std::vector<uint8_t> transit;  // as ReadTile delivers it
  std::vector<uint8_t> stream;   // the plain zlib stream
};

// handles[m] was opened by modules[m] and must only be used with that module's table. The set does
// not close its handles; main does so after timing.
struct TileSet {
  std::string name;
  std::string path;
  ChartInfo info{};
  std::vector<Tile> tiles;
  std::vector<ChartHandle *> handles;  // one per module
  uint64_t streamBytes = 0;
};

// Opens the chart in every module, but takes the description and all tile bytes from the first
// one, so every method works on identical input.
TileSet ReadTiles(const std::string &name, const std::string &path,
                  const std::vector<LoadedModule> &modules) {
  TileSet set;
  set.name = name;
  set.path = path;
  for (const LoadedModule &module : modules) {
    ChartHandle *handle = nullptr;
    const ResultCode result = module.table->OpenChart(module.table, &handle, path.c_str());
    if (result != SDK_OK) {
      Die(module.name + " cannot open " + path + " (" + std::to_string(result) + ")");
    }
    set.handles.push_back(handle);
  }
  const OperationTable &first = *modules.front().table;
  if (first.GetChartInfo(set.handles.front(), &set.info) != SDK_OK) Die("no chart info: " + path);
  const uint32_t count = set.info.tilesAcross * set.info.tilesDown;
  for (uint32_t n = 0; n < count; ++n) {
    Tile tile;
    tile.number = static_cast<int32_t>(n);
    uint32_t length = 0;
    // The upper limit matters later as well: Methods copies each tile into a work buffer of
    // exactly SDK_MAX_TILE_BLOCK bytes.
    if (first.GetTileLength(set.handles.front(), tile.number, &length) != SDK_OK ||
        length > SDK_MAX_TILE_BLOCK) {
      Die("no length for tile " + std::to_string(n) + " of " + path);
    }
    // At least one byte, so that ReadTile gets a real address even for an empty block; the resize
    // after the read restores the true length.
    tile.transit.resize(std::max<uint32_t>(length, 1));
    if (first.ReadTile(set.handles.front(), tile.number, tile.transit.data()) != SDK_OK) {
      Die("cannot read tile " + std::to_string(n) + " of " + path);
    }
    tile.transit.resize(length);
    tile.stream = tile.transit;
    // Works in place on the copy, with the same value that init received, and leaves `transit` as
    // it was delivered.
    tilechart::ApplyTransitScramble(tile.stream.data(), length, SDK_HANDSHAKE);
    set.streamBytes += length;
    set.tiles.push_back(std::move(tile));
  }
  // Without tiles the timing loop would count no rounds, and both the mean and the average stream
  // size would divide by zero.
  if (set.tiles.empty()) Die(path + " has no tiles");
  return set;
}

// One way of turning a tile into pixels. Only `run` is timed: `prepare`
// and `finish` (the fresh copy DecodeTile consumes, freeing the block it
// delivers) are the host's side, outside the module's work.
struct Method {
  std::string name;
  std::function<bool(const Tile &)> run;
  // The empty defaults let the bare decoders, which neither consume their input nor allocate a
  // block, be listed with just a name and `run`.
  std::function<void(const Tile &)> prepare = [](const Tile &) {};
  std::function<void()> finish = [] {};
};

std::vector<Method> Methods(const std::vector<LoadedModule> &modules, const TileSet &set,
                            libdeflate_decompressor *decompressor) {
  // These three are static, so the lambdas use them without capturing them and all methods share
  // them. That works because methods run one at a time, each finishing before the next prepares.
  static std::vector<uint8_t> work(SDK_MAX_TILE_BLOCK);
  static std::vector<uint8_t> pixels(SDK_PIXEL_ROOM);
  static HGLOBAL block = nullptr;
  std::vector<Method> methods;
  for (size_t m = 0; m < modules.size(); ++m) {
    const OperationTable *table = modules[m].table;
    ChartHandle *handle = set.handles[m];
    // Table and handle are captured by value, so the methods stay usable only while the set's
    // charts are open.
    methods.push_back({"DecodeTile " + modules[m].name,
                       [=](const Tile &tile) {
                         return table->DecodeTile(handle, tile.number, work.data(), &block) ==
                                SDK_OK;
                       },
                       [](const Tile &tile) {
                         std::memcpy(work.data(), tile.transit.data(), tile.transit.size());
                       },
                       [] {
                         // Resetting to null keeps a later decode that delivers nothing from
                         // freeing the same block twice.
                         if (block != nullptr) GlobalFree(block);
                         block = nullptr;
                       }});
  }
  methods.push_back({"bare libdeflate", [=](const Tile &tile) {
                       // Asking for the produced size lets a tile shorter than the pixel buffer
                       // count as success; with a null pointer there libdeflate would demand that
                       // the output fill the buffer exactly.
                       size_t consumed = 0, produced = 0;
                       return libdeflate_zlib_decompress_ex(decompressor, tile.stream.data(),
                                                            tile.stream.size(), pixels.data(),
                                                            pixels.size(), &consumed,
                                                            &produced) == LIBDEFLATE_SUCCESS;
                     }});
  methods.push_back({"bare uncompress", [](const Tile &tile) {
                       // In and out: uncompress reads the room from it and overwrites it with the
                       // bytes written, so it is set afresh for each call.
                       uLongf produced = static_cast<uLongf>(pixels.size());
                       return uncompress(pixels.data(), &produced, tile.stream.data(),
                                         static_cast<uLong>(tile.stream.size())) == Z_OK;
                     }});
  return methods;
}

// `finish` runs even after a failure, so a delivered block is freed either way.
bool RunOnce(const Method &method, const Tile &tile) {
  method.prepare(tile);
  const bool ok = method.run(tile);
  method.finish();
  return ok;
}

// Median-ready times: the mean µs per tile of each repetition.
std::map<std::string, std::vector<double>> TimeSet(const std::vector<Method> &methods,
                                                   const TileSet &set, int repetitions,
                                                   double seconds) {
  // One untimed pass: every method must succeed on every tile, and caches
  // and tables are warm before the first repetition.
  for (const Tile &tile : set.tiles) {
    for (const Method &method : methods) {
      if (!RunOnce(method, tile)) {
        Die(method.name + " failed on tile " + std::to_string(tile.number) + " of " + set.path);
      }
    }
  }
  // Keyed by method name, so modules need distinct names for their times to stay apart.
  std::map<std::string, std::vector<double>> timed;
  const size_t count = methods.size();
  // A fresh order of the methods for every tile: each follows every other
  // equally often, so none always finds the caches and branch history
  // another left behind.
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), size_t{0});
  // The constant seed repeats the same succession of orders in each run of the program; generator
  // and order carry on from one repetition to the next.
  std::mt19937 shuffler(12345);
  for (int r = 0; r < repetitions; ++r) {
    std::vector<double> total(count, 0.0);
    // Counts tiles, not passes: 100 passes over 48 tiles make 4800 rounds, and a total of 96000 µs
    // then gives a mean of 20 µs.
    uint64_t rounds = 0;
    const Clock::time_point start = Clock::now();
    // The time limit is tested only after a whole pass, so each tile weighs equally in the mean
    // and at least one pass is made. The limit covers shuffling, `prepare` and `finish` too,
    // although they are not in the totals.
    do {
      for (size_t t = 0; t < set.tiles.size(); ++t) {
        std::shuffle(order.begin(), order.end(), shuffler);
        for (const size_t m : order) {
          methods[m].prepare(set.tiles[t]);
          const Clock::time_point before = Clock::now();
          // The result is ignored here because the untimed pass has already shown that this method
          // decodes this tile.
          methods[m].run(set.tiles[t]);
          total[m] += std::chrono::duration<double, std::micro>(Clock::now() - before).count();
          methods[m].finish();
        }
        ++rounds;
      }
    } while (std::chrono::duration<double>(Clock::now() - start).count() < seconds);
    for (size_t m = 0; m < count; ++m) {
      timed[methods[m].name].push_back(total[m] / static_cast<double>(rounds));
    }
  }
  return timed;
}

// Takes a copy because it sorts. The list must not be empty, which the minimum of one repetition
// ensures. For 3, 1, 2, 10 the middle values 2 and 3 give 2.5.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Backslashes in Windows paths are doubled to stay valid JSON, and control characters are dropped.
// The unsigned cast keeps bytes from 0x80 up, which a signed char would make negative and so
// discard.
std::string Quoted(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out + "\"";
}

std::pair<std::string, std::string> NameAndPath(const std::string &option, const char *value) {
  const std::string text = value;
  // Splits at the first equals sign, so a path may contain more of them: a=b=c names b=c as a.
  const size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
    Die(option + " wants NAME=PATH, not '" + text + "'");
  }
  return {text.substr(0, equals), text.substr(equals + 1)};
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::pair<std::string, std::string>> modulePaths, chartPaths;
  bool generated = false;
  int repetitions = 5;
  double seconds = 0.5;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // An option that lacks its value matches no branch below and ends in the usage message.
    const bool hasValue = i + 1 < argc;
    if (option == "--module" && hasValue) {
      modulePaths.push_back(NameAndPath(option, argv[++i]));
    } else if (option == "--chart" && hasValue) {
      chartPaths.push_back(NameAndPath(option, argv[++i]));
    } else if (option == "--generated") {
      generated = true;
    } else if (option == "--repetitions" && hasValue) {
      // Text that is not a number reads as 0 and is raised to 1, so there is always a repetition
      // to take a median of.
      repetitions = std::clamp(std::atoi(argv[++i]), 1, 100);
    } else if (option == "--seconds" && hasValue) {
      seconds = std::clamp(std::atof(argv[++i]), 0.01, 60.0);
    } else {
      Die("usage: tilechart_dll_bench --module NAME=DLL... [--chart NAME=CHART...] "
          "[--generated] [--repetitions N] [--seconds S]");
    }
  }
  if (modulePaths.empty()) Die("no --module given");

  if (generated) {
    using tilechart::bench::Content;
    struct Generated {
      Content content;
      uint32_t width, height;
    };
    for (const Generated &g :
         {Generated{Content::kChart, 160, 160}, Generated{Content::kChart, 256, 240},
          Generated{Content::kChart, 253, 254}, Generated{Content::kPhoto, 256, 240}}) {
      const std::string name = std::string(tilechart::bench::ContentName(g.content)) + "/" +
                               std::to_string(g.width) + "x" + std::to_string(g.height);
      // Eight tiles across and six down, without partial tiles at the edges: 160x160 tiles make an
      // image of 1280 by 960, 48 tiles.
      const uint32_t width = g.width * 8, height = g.height * 6;
      // The set's display name contains a slash, so the file gets its own form with dashes.
      const std::string file = "dll-" + std::string(tilechart::bench::ContentName(g.content)) +
                               "-" + std::to_string(g.width) + "x" + std::to_string(g.height) +
                               ".chart";
      chartPaths.push_back({name, tilechart::bench::WriteImageChart(
                                      file, tilechart::bench::MakeImage(g.content, width, height),
                                      width, height, g.width, g.height)});
    }
  }
  if (chartPaths.empty()) Die("no --chart and no --generated: nothing to decode");

  std::vector<LoadedModule> modules;
  for (const auto &[name, path] : modulePaths) modules.push_back(Load(name, path));
  // One decompressor serves all sets; the methods hold its bare pointer, so it is freed only after
  // the last set.
  libdeflate_decompressor *decompressor = libdeflate_alloc_decompressor();
  if (decompressor == nullptr) Die("no libdeflate decompressor");

  std::printf(
      "{\n  \"context\": {\"program\": \"tilechart_dll_bench\", \"repetitions\": %d, "
      "\"seconds_per_repetition\": %.2f,\n    \"modules\": {",
      repetitions, seconds);
  for (size_t m = 0; m < modules.size(); ++m) {
    std::printf("%s%s: %s", m ? ", " : "", Quoted(modules[m].name).c_str(),
                Quoted(modules[m].path).c_str());
  }
  std::printf("}},\n  \"sets\": [");
  for (size_t s = 0; s < chartPaths.size(); ++s) {
    // One chart at a time is open in all modules, and its tiles are held in memory, so timing
    // involves no ReadTile calls.
    const TileSet set = ReadTiles(chartPaths[s].first, chartPaths[s].second, modules);
    const std::vector<Method> methods = Methods(modules, set, decompressor);
    const std::map<std::string, std::vector<double>> timed =
        TimeSet(methods, set, repetitions, seconds);
    std::printf(
        "%s\n    {\"name\": %s, \"chart\": %s, \"tiles\": %zu, \"tile_width\": %u, "
        "\"tile_height\": %u, \"stream_bytes\": %.1f,\n     \"median_us\": {",
        s ? "," : "", Quoted(set.name).c_str(), Quoted(set.path).c_str(), set.tiles.size(),
        set.info.tileWidth, set.info.tileHeight,
        static_cast<double>(set.streamBytes) / static_cast<double>(set.tiles.size()));
    bool first = true;
    // Walks the methods rather than the map, so the output keeps module order followed by the bare
    // decoders instead of alphabetical order.
    for (const Method &method : methods) {
      std::printf("%s%s: %.3f", first ? "" : ", ", Quoted(method.name).c_str(),
                  Median(timed.at(method.name)));
      first = false;
    }
    std::printf("}}");
    // Pushes out each finished set, so a long run shows progress and a later failure does not lose
    // it.
    std::fflush(stdout);
    for (size_t m = 0; m < modules.size(); ++m) modules[m].table->CloseChart(set.handles[m]);
  }
  std::printf("\n  ]\n}\n");
  libdeflate_free_decompressor(decompressor);
  // Comes last: each module's charts were closed through its table at the end of every set.
  for (const LoadedModule &module : modules) module.exit(module.table);
  return 0;
}
