// Fuzz target: one input is one whole chart file. It goes through the
// module the way a host uses it: open, describe, then every tile of the
// grid read and decoded, every delivered block freed, and the chart closed.
// A crash, a sanitizer report, a leaked block or file, or a misused
// platform call is a finding.
//
// Limits, so one input costs little: at most kMaxTiles tiles are visited,
// tiles longer than kMaxTileLength are not read (a host would refuse such a
// buffer), and a grid whose index alone would need more than kMaxIndexBytes
// is not opened at all (the module sizes the index block from the header
// before it reads, so such an input only measures the allocator; inputs
// are far shorter than that, so the index read comes back short either way).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/operations.h"
#include "platform/instrument.h"
#include "tilechart/platform.h"
#include "tilechart/tilechart.h"

namespace {

constexpr uint32_t kMaxTiles = 64;
constexpr uint32_t kMaxTileLength = 1u << 20;
constexpr uint64_t kMaxIndexBytes = 1u << 20;

// Header offsets of the grid words.
constexpr size_t kTilesAcrossAt = 0x1CC;
constexpr size_t kTilesDownAt = 0x1D0;

[[noreturn]] void Finding(const char *what) {
  std::fprintf(stderr, "chart_fuzzer: %s\n", what);
  std::abort();
}

void Expect(bool condition, const char *what) {
  if (!condition) Finding(what);
}

uint32_t LoadLe32(const uint8_t *data, size_t size, size_t at) {
  if (at + 4 > size) return 0;
  return uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
         uint32_t{data[at + 3]} << 24;
}

struct Session {
  OperationTable *table = nullptr;
  std::string path;
};

Session &TheSession() {
  static Session session = [] {
    Session s;
#if defined(TILECHART_HAVE_INSTRUMENT)
    tcplat_set_moving_blocks(1);
#endif
    if (SDK_Init(SDK_HANDSHAKE, &s.table) != SDK_OK) Finding("SDK_Init failed");
    const char *dir = std::getenv("TMPDIR");
    s.path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tilechart-fuzz-" +
             std::to_string(getpid()) + ".chart";
    return s;
  }();
  return session;
}

bool WriteInput(const std::string &path, const uint8_t *data, size_t size) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const size_t written = size == 0 ? 0 : std::fwrite(data, 1, size, file);
  return std::fclose(file) == 0 && written == size;
}

bool IsResult(ResultCode code, std::initializer_list<ResultCode> allowed) {
  for (ResultCode a : allowed) {
    if (code == a) return true;
  }
  return false;
}

// One tile, as a host pulls it.
void PullTile(ChartHandle *handle, int32_t number) {
  uint32_t length = 0xA5A5A5A5u;
  Expect(tilechart::GetTileLength(handle, number, &length) == SDK_OK, "GetTileLength failed");
  if (length > kMaxTileLength) return;

  // Exactly the length asked for, so a write past it is reported.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[length == 0 ? 1 : length]);
  const ResultCode read = tilechart::ReadTile(handle, number, buffer.get());
  Expect(IsResult(read, {SDK_OK, SDK_ERR_READ, SDK_ERR_DATA}), "ReadTile gave an unexpected code");
  if (read == SDK_ERR_READ) return;  // raw buffer: a host does not decode it

  HGLOBAL block = reinterpret_cast<HGLOBAL>(uintptr_t{0x5A5A5A5A});
  const ResultCode decoded = tilechart::DecodeTile(handle, number, buffer.get(), &block);
  Expect(IsResult(decoded, {SDK_OK, SDK_ERR_DATA, SDK_ERR_MEMORY}),
         "DecodeTile gave an unexpected code");
  Expect(block != reinterpret_cast<HGLOBAL>(uintptr_t{0x5A5A5A5A}),
         "DecodeTile left the block variable unset");
  if (block != nullptr) {
#if defined(TILECHART_HAVE_INSTRUMENT)
    Expect(tcplat_block_size(block) == SDK_BITMAP_BLOCK_SIZE, "bitmap block of a wrong size");
    Expect(tcplat_lock_count(block) == 0, "bitmap block handed over locked");
#endif
    Expect(GlobalFree(block) == nullptr, "bitmap block could not be freed");
  } else {
    Expect(decoded != SDK_OK, "DecodeTile succeeded without a block");
  }
}

void Exercise(ChartHandle *handle) {
  ChartInfo info;
  Expect(tilechart::GetChartInfo(handle, &info) == SDK_OK, "GetChartInfo failed");
  Expect(std::memchr(info.primaryText, 0, SDK_TEXT_FIELD_SIZE) != nullptr,
         "primary text not terminated");
  Expect(std::memchr(info.secondaryText, 0, SDK_TEXT_FIELD_SIZE) != nullptr,
         "secondary text not terminated");

  const uint32_t across = info.tilesAcross;
  const uint32_t down = info.tilesDown;
  const uint64_t count = uint64_t{across} * down;

  // The edges of the grid and just beyond them.
  int32_t number = -7;
  Expect(tilechart::GetTileNumber(handle, -1, 0, &number) == SDK_ERR_RANGE, "column -1 accepted");
  Expect(tilechart::GetTileNumber(handle, 0, -1, &number) == SDK_ERR_RANGE, "row -1 accepted");
  Expect(number == -7, "tile number written on a refusal");
  if (across <= INT32_MAX && down <= INT32_MAX) {
    Expect(
        tilechart::GetTileNumber(handle, static_cast<int32_t>(across), 0, &number) == SDK_ERR_RANGE,
        "column past the grid accepted");
    Expect(
        tilechart::GetTileNumber(handle, 0, static_cast<int32_t>(down), &number) == SDK_ERR_RANGE,
        "row past the grid accepted");
  }
  uint32_t length = 0xA5A5A5A5u;
  if (count <= INT32_MAX) {
    Expect(tilechart::GetTileLength(handle, static_cast<int32_t>(count), &length) == SDK_ERR_RANGE,
           "tile number past the grid accepted");
  }
  Expect(tilechart::GetTileLength(handle, -1, &length) == SDK_ERR_RANGE, "tile -1 accepted");
  Expect(length == 0xA5A5A5A5u, "length written on a refusal");

  uint32_t visited = 0;
  for (uint32_t row = 0; row < down && visited < kMaxTiles; ++row) {
    for (uint32_t column = 0; column < across && visited < kMaxTiles; ++column, ++visited) {
      Expect(tilechart::GetTileNumber(handle, static_cast<int32_t>(column),
                                      static_cast<int32_t>(row), &number) == SDK_OK,
             "a grid position refused");
      Expect(number >= 0 && static_cast<uint64_t>(number) < count, "tile number outside the grid");
      PullTile(handle, number);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Session &session = TheSession();

  const uint64_t tiles =
      uint64_t{LoadLe32(data, size, kTilesAcrossAt)} * LoadLe32(data, size, kTilesDownAt);
  if (tiles * sizeof(TileIndexEntry) > kMaxIndexBytes) return 0;

  if (!WriteInput(session.path, data, size)) Finding("cannot write the input file");

#if defined(TILECHART_HAVE_INSTRUMENT)
  const size_t baseBlocks = tcplat_live_blocks();
  const size_t baseFiles = tcplat_open_files();
  const size_t baseMisuse = tcplat_misuse_count();
#endif

  ChartHandle *handle = nullptr;
  const ResultCode opened = tilechart::OpenChart(session.table, &handle, session.path.c_str());
  Expect(IsResult(opened, {SDK_OK, SDK_ERR_READ, SDK_ERR_FORMAT, SDK_ERR_MEMORY}),
         "OpenChart gave an unexpected code");
  Expect(handle != nullptr, "OpenChart published no handle");

  if (opened == SDK_OK) {
    Exercise(handle);
  } else {
    // Allowed on any handle; neither may read outside what exists.
    int32_t number = -7;
    const ResultCode numbered = tilechart::GetTileNumber(handle, 0, 0, &number);
    Expect(IsResult(numbered, {SDK_OK, SDK_ERR_RANGE}), "GetTileNumber gave an unexpected code");
    if (numbered == SDK_OK) {
      uint32_t length = 0xA5A5A5A5u;
      const ResultCode measured = tilechart::GetTileLength(handle, number, &length);
      Expect(IsResult(measured, {SDK_OK, SDK_ERR_RANGE}), "GetTileLength gave an unexpected code");
      if (measured == SDK_ERR_RANGE) Expect(length == 0xA5A5A5A5u, "length written on a refusal");
    }
  }
  Expect(tilechart::CloseChart(handle) == SDK_OK, "CloseChart failed");

#if defined(TILECHART_HAVE_INSTRUMENT)
  if (tcplat_live_blocks() != baseBlocks) Finding("blocks left live after CloseChart");
  if (tcplat_open_files() != baseFiles) Finding("files left open after CloseChart");
  if (tcplat_misuse_count() != baseMisuse) Finding("platform calls misused");
#endif
  std::remove(session.path.c_str());
  return 0;
}
