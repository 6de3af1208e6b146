// One tile at a time, through the module's table: ReadTile, DecodeTile and
// the pair, against bare decompression of the very same zlib streams
// (zlib's uncompress, and libdeflate where the build has it). Every
// benchmark walks the same tiles in the same order; bytes processed are the
// tile's pixels, so MB/s compare directly.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_charts.h"
#include "tile/decompress.h"
#include "tile/transit_scramble.h"
#include "tilechart/platform.h"

#if defined(TILECHART_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

namespace tilechart::bench {
namespace {

constexpr uint32_t kTilesAcross = 8;
constexpr uint32_t kTilesDown = 6;

struct TileSize {
  uint32_t width;
  uint32_t height;
};

constexpr TileSize kTileSizes[] = {{160, 160}, {256, 240}, {253, 254}};

struct Tile {
  int32_t number = 0;
  uint32_t length = 0;
  std::vector<uint8_t> transit;  // as ReadTile leaves it
  std::vector<uint8_t> stream;   // the plain zlib stream
};

// One open chart of 8 x 6 tiles and every tile read once.
struct TileSet {
  ChartHandle *handle = nullptr;
  TileSize size{};
  std::vector<Tile> tiles;
  uint64_t streamBytes = 0;

  uint64_t PixelsPerTile() const { return uint64_t{size.width} * size.height; }
};

const TileSet &Tiles(Content content, TileSize size) {
  static std::map<std::string, std::unique_ptr<TileSet>> sets;
  const std::string key = std::string(ContentName(content)) + std::to_string(size.width) + "x" +
                          std::to_string(size.height);
  auto &slot = sets[key];
  if (slot) return *slot;

  const uint32_t width = size.width * kTilesAcross, height = size.height * kTilesDown;
  const std::vector<uint8_t> image = MakeImage(content, width, height);
  auto set = std::make_unique<TileSet>();
  set->size = size;
  set->handle = OpenOrDie(
      WriteImageChart("tiles-" + key + ".chart", image, width, height, size.width, size.height));
  const OperationTable &module = Module();
  for (int32_t n = 0; n < static_cast<int32_t>(kTilesAcross * kTilesDown); ++n) {
    Tile tile;
    tile.number = n;
    module.GetTileLength(set->handle, n, &tile.length);
    tile.transit.resize(tile.length);
    if (module.ReadTile(set->handle, n, tile.transit.data()) != SDK_OK) {
      std::fprintf(stderr, "bench: ReadTile %d failed\n", n);
      std::exit(2);
    }
    tile.stream = tile.transit;
    tilechart::ApplyTransitScramble(tile.stream.data(), tile.length, SDK_HANDSHAKE);
    set->streamBytes += tile.length;
    set->tiles.push_back(std::move(tile));
  }
  slot = std::move(set);
  return *slot;
}

void Describe(benchmark::State &state, const TileSet &set) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.PixelsPerTile()));
  state.counters["stream_bytes"] =
      static_cast<double>(set.streamBytes) / static_cast<double>(set.tiles.size());
}

void ReadTile(benchmark::State &state, Content content, TileSize size) {
  const TileSet &set = Tiles(content, size);
  const OperationTable &module = Module();
  std::vector<uint8_t> buffer(SDK_MAX_TILE_BLOCK);
  size_t i = 0;
  for (auto _ : state) {
    const Tile &tile = set.tiles[i++ % set.tiles.size()];
    benchmark::DoNotOptimize(module.ReadTile(set.handle, tile.number, buffer.data()));
    benchmark::ClobberMemory();
  }
  Describe(state, set);
}

// DecodeTile consumes its buffer; XOR-ing the scramble back on (a few words
// per tile) puts it in transit form again for the next round.
void DecodeTile(benchmark::State &state, Content content, TileSize size) {
  TileSet &set = const_cast<TileSet &>(Tiles(content, size));
  const OperationTable &module = Module();
  size_t i = 0;
  for (auto _ : state) {
    Tile &tile = set.tiles[i++ % set.tiles.size()];
    HGLOBAL block = nullptr;
    const ResultCode result =
        module.DecodeTile(set.handle, tile.number, tile.transit.data(), &block);
    if (result != SDK_OK) {
      state.SkipWithError("DecodeTile failed");
      break;
    }
    GlobalFree(block);
    tilechart::ApplyTransitScramble(tile.transit.data(), tile.length, SDK_HANDSHAKE);
  }
  Describe(state, set);
}

void ReadAndDecode(benchmark::State &state, Content content, TileSize size) {
  const TileSet &set = Tiles(content, size);
  const OperationTable &module = Module();
  std::vector<uint8_t> buffer(SDK_MAX_TILE_BLOCK);
  size_t i = 0;
  for (auto _ : state) {
    const Tile &tile = set.tiles[i++ % set.tiles.size()];
    HGLOBAL block = nullptr;
    module.ReadTile(set.handle, tile.number, buffer.data());
    if (module.DecodeTile(set.handle, tile.number, buffer.data(), &block) != SDK_OK) {
      state.SkipWithError("DecodeTile failed");
      break;
    }
    GlobalFree(block);
  }
  Describe(state, set);
}

// zlib's one-shot call on the plain stream, into a room like the module's.
void BareUncompress(benchmark::State &state, Content content, TileSize size) {
  const TileSet &set = Tiles(content, size);
  std::vector<uint8_t> pixels(SDK_PIXEL_ROOM);
  size_t i = 0;
  for (auto _ : state) {
    const Tile &tile = set.tiles[i++ % set.tiles.size()];
    uLongf produced = SDK_PIXEL_ROOM;
    if (uncompress(pixels.data(), &produced, tile.stream.data(), tile.length) != Z_OK) {
      state.SkipWithError("uncompress failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  Describe(state, set);
}

#if defined(TILECHART_HAVE_LIBDEFLATE)
// libdeflate's one-shot call on the plain stream, straight into the room
// (the module's backend adds a copy out of its landing area).
void BareLibdeflate(benchmark::State &state, Content content, TileSize size) {
  const TileSet &set = Tiles(content, size);
  std::vector<uint8_t> pixels(SDK_PIXEL_ROOM);
  libdeflate_decompressor *decompressor = libdeflate_alloc_decompressor();
  size_t i = 0;
  for (auto _ : state) {
    const Tile &tile = set.tiles[i++ % set.tiles.size()];
    size_t consumed = 0, produced = 0;
    if (libdeflate_zlib_decompress_ex(decompressor, tile.stream.data(), tile.length, pixels.data(),
                                      SDK_PIXEL_ROOM, &consumed, &produced) != LIBDEFLATE_SUCCESS) {
      state.SkipWithError("libdeflate failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  libdeflate_free_decompressor(decompressor);
  Describe(state, set);
}

// The module's libdeflate backend on its own: decompress plus the copy out.
void LibdeflateBackend(benchmark::State &state, Content content, TileSize size) {
  const TileSet &set = Tiles(content, size);
  std::vector<uint8_t> pixels(SDK_PIXEL_ROOM);
  tilechart::LibdeflateInflater *inflater = tilechart::CreateLibdeflateInflater();
  size_t i = 0;
  for (auto _ : state) {
    const Tile &tile = set.tiles[i++ % set.tiles.size()];
    if (tilechart::InflateWithLibdeflate(inflater, pixels.data(), SDK_PIXEL_ROOM,
                                         tile.stream.data(), tile.length) != SDK_OK) {
      state.SkipWithError("libdeflate backend failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  tilechart::DestroyLibdeflateInflater(inflater);
  Describe(state, set);
}
#endif

// DecodeTile and bare decompression by the build's own inflater, timed in
// turn on the same tile in every round, so both see the same machine
// moment: on a shared machine this pairing, not two runs minutes apart,
// tells the module's own work (restore, copy, header, palette, block)
// from decompression. Iteration time is DecodeTile's; the counters give
// the bare time, the difference and their ratio.
void DecodeAgainstBare(benchmark::State &state, Content content, TileSize size) {
  using Clock = std::chrono::steady_clock;
  TileSet &set = const_cast<TileSet &>(Tiles(content, size));
  const OperationTable &module = Module();
  std::vector<uint8_t> pixels(SDK_PIXEL_ROOM);
#if defined(TILECHART_INFLATE_LIBDEFLATE)
  libdeflate_decompressor *decompressor = libdeflate_alloc_decompressor();
#endif
  double decodeSeconds = 0, bareSeconds = 0;
  size_t i = 0;
  for (auto _ : state) {
    // The second call of a round finds the stream, the inflater's tables
    // and the branch history warm: the order alternates so neither side
    // always has that advantage.
    const bool decodeFirst = i % 2 == 0;
    Tile &tile = set.tiles[i++ / 2 % set.tiles.size()];
    HGLOBAL block = nullptr;
    ResultCode result = SDK_OK;
    bool bareOk = true;
    const auto decodeTile = [&] {
      result = module.DecodeTile(set.handle, tile.number, tile.transit.data(), &block);
    };
    const auto bareInflate = [&] {
#if defined(TILECHART_INFLATE_LIBDEFLATE)
      size_t consumed = 0, produced = 0;
      bareOk = libdeflate_zlib_decompress_ex(decompressor, tile.stream.data(), tile.length,
                                             pixels.data(), SDK_PIXEL_ROOM, &consumed,
                                             &produced) == LIBDEFLATE_SUCCESS;
#else
      uLongf produced = SDK_PIXEL_ROOM;
      bareOk = uncompress(pixels.data(), &produced, tile.stream.data(), tile.length) == Z_OK;
#endif
      benchmark::ClobberMemory();
    };
    const Clock::time_point start = Clock::now();
    if (decodeFirst)
      decodeTile();
    else
      bareInflate();
    const Clock::time_point middle = Clock::now();
    if (decodeFirst)
      bareInflate();
    else
      decodeTile();
    const Clock::time_point end = Clock::now();
    const Clock::time_point decoded = decodeFirst ? start : middle;
    const Clock::time_point decodeEnd = decodeFirst ? middle : end;
    const Clock::time_point bareStart = decodeFirst ? middle : start;
    const Clock::time_point bare = decodeFirst ? end : middle;
    if (result != SDK_OK || !bareOk) {
      state.SkipWithError("decode failed");
      break;
    }
    GlobalFree(block);
    tilechart::ApplyTransitScramble(tile.transit.data(), tile.length, SDK_HANDSHAKE);
    const double decode = std::chrono::duration<double>(decodeEnd - decoded).count();
    decodeSeconds += decode;
    bareSeconds += std::chrono::duration<double>(bare - bareStart).count();
    state.SetIterationTime(decode);
  }
#if defined(TILECHART_INFLATE_LIBDEFLATE)
  libdeflate_free_decompressor(decompressor);
#endif
  Describe(state, set);
  const double rounds = static_cast<double>(state.iterations());
  if (rounds > 0 && bareSeconds > 0) {
    state.counters["bare_us"] = bareSeconds / rounds * 1e6;
    state.counters["own_us"] = (decodeSeconds - bareSeconds) / rounds * 1e6;
    state.counters["decode_over_bare"] = decodeSeconds / bareSeconds;
  }
}

// The host's side of a bitmap block on this platform layer: allocate, lock,
// unlock, free. Part of DecodeTile's time, but not the module's own work.
void BlockRoundTrip(benchmark::State &state) {
  for (auto _ : state) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, SDK_BITMAP_BLOCK_SIZE);
    void *address = GlobalLock(block);
    benchmark::DoNotOptimize(address);
    GlobalUnlock(block);
    GlobalFree(block);
  }
}

const bool registered = [] {
  using Fn = void (*)(benchmark::State &, Content, TileSize);
  const std::pair<const char *, Fn> benches[] = {
      {"ReadTile", ReadTile},
      {"DecodeTile", DecodeTile},
      {"ReadDecode", ReadAndDecode},
      {"BareUncompress", BareUncompress},
#if defined(TILECHART_HAVE_LIBDEFLATE)
      {"BareLibdeflate", BareLibdeflate},
      {"LibdeflateBackend", LibdeflateBackend},
#endif
  };
  for (Content content : {Content::kChart, Content::kPhoto}) {
    for (TileSize size : kTileSizes) {
      for (const auto &[name, fn] : benches) {
        const std::string full = std::string(name) + "/" + ContentName(content) + "/" +
                                 std::to_string(size.width) + "x" + std::to_string(size.height);
        benchmark::RegisterBenchmark(full.c_str(), fn, content, size)
            ->Unit(benchmark::kMicrosecond);
      }
      const std::string paired = std::string("DecodeAgainstBare/") + ContentName(content) + "/" +
                                 std::to_string(size.width) + "x" + std::to_string(size.height);
      benchmark::RegisterBenchmark(paired.c_str(), DecodeAgainstBare, content, size)
          ->Unit(benchmark::kMicrosecond)
          ->UseManualTime();
    }
  }
  benchmark::RegisterBenchmark("BitmapBlockRoundTrip", BlockRoundTrip)
      ->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
}  // namespace tilechart::bench
