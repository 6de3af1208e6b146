// The calls the module refuses: paths the handle cannot hold, grids that
// cannot be indexed, tile numbers outside the grid, handles whose open
// failed before the tile table, blocks too long to decode, a decode with
// no scratch block, a description without a handle or record. Each refusal
// must write nothing the caller did not hand over for it, and read nothing
// beyond what exists; buffers here are sized exactly so that the sanitizer
// build reports any access past them.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/module_state.h"
#include "module_session.h"
#include "test_charts.h"
#include "writer/chart_writer.h"

namespace {

using tilechart::writer::Bytes;
using tilechart::writer::ChartBuilder;

const HGLOBAL kBlockSentinel = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(0x5A5A));
constexpr uint32_t kLengthSentinel = 0xA5A5A5A5u;
constexpr uint8_t kBufferSentinel = 0xEE;

ChartBuilder TwoByTwo(uint32_t version = 6) {
  ChartBuilder builder(version);
  builder.SetGeometry(32, 16, 16, 8);
  builder.SetImage(std::vector<uint8_t>(32 * 16, 9));
  return builder;
}

// Random-looking bytes: stored (level 0) they do not shrink.
Bytes Noise(size_t size) {
  Bytes noise(size);
  uint32_t state = 2463534242u;
  for (uint8_t &byte : noise) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<uint8_t>(state);
  }
  return noise;
}

class Refusals : public tilechart::test::ModuleSession {
 protected:
  ChartHandle *OpenExpecting(const Bytes &chart, ResultCode expected) {
    ChartHandle *handle = nullptr;
    EXPECT_EQ(Open(WriteChart(chart), &handle), expected);
    return handle;
  }

  // ReadTile, DecodeTile and GetTileLength on tile `n` all refuse with
  // SDK_ERR_RANGE and leave the buffer, block and length variables as the
  // caller set them.
  void ExpectTileRefused(ChartHandle *handle, int32_t n, const std::string &what) {
    std::vector<uint8_t> buffer(64, kBufferSentinel);
    EXPECT_EQ(tilechart::ReadTile(handle, n, buffer.data()), SDK_ERR_RANGE) << what;
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, kBufferSentinel)) << what;
    HGLOBAL block = kBlockSentinel;
    EXPECT_EQ(tilechart::DecodeTile(handle, n, buffer.data(), &block), SDK_ERR_RANGE) << what;
    EXPECT_EQ(block, kBlockSentinel) << what;
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, kBufferSentinel)) << what;
    uint32_t length = kLengthSentinel;
    EXPECT_EQ(tilechart::GetTileLength(handle, n, &length), SDK_ERR_RANGE) << what;
    EXPECT_EQ(length, kLengthSentinel) << what;
  }
};

// A refused path writes nothing into the handle but the two words every
// open sets first; the path itself is read no further than the field. The
// longest path the field holds (387 characters and the zero) is copied
// whole, and its open fails only because no such file exists.
TEST_F(Refusals, PathsTheFieldCannotHoldWriteNothing) {
  struct Case {
    const char *name;
    size_t length;  // characters before the zero; 0 with null for no path
    bool null;
  };
  const Case cases[] = {
      {"fills the field", SDK_PATH_FIELD_SIZE - 1, false},
      {"one past the field", SDK_PATH_FIELD_SIZE, false},
      {"far past the field", 5000, false},
      {"null", 0, true},
  };
  for (const Case &c : cases) {
    // Exactly the path's bytes, its zero included, on the heap.
    std::unique_ptr<char[]> path(new char[c.length + 1]);
    std::memset(path.get(), 'p', c.length);
    path[c.length] = '\0';
    ChartHandle *handle = nullptr;
    ASSERT_EQ(tilechart::OpenChart(table_, &handle, c.null ? nullptr : path.get()), SDK_ERR_OPEN)
        << c.name;
    ASSERT_NE(handle, nullptr) << c.name;

    if (!c.null && c.length < SDK_PATH_FIELD_SIZE) {
      EXPECT_STREQ(handle->path, path.get()) << c.name;
      EXPECT_EQ(handle->fileHandle, HFILE_ERROR) << c.name;
    } else {
      ChartHandle expected{};
      expected.fileHandle = HFILE_ERROR;
      expected.handshakeCopy = SDK_HANDSHAKE;
      EXPECT_EQ(std::memcmp(handle, &expected, sizeof expected), 0)
          << c.name << ": the refused open wrote into the handle";
    }
    EXPECT_EQ(tilechart::test::openFiles(), 0u) << c.name;
    ExpectTileRefused(handle, 0, c.name);
    EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK) << c.name;
  }
}

#if !defined(_WIN32)
// The longest path the field holds opens its file; one slash more and the
// same file is refused. (Windows refuses full paths this long on its own,
// so only here.) Leading slashes pad the path without changing the file.
TEST_F(Refusals, PathLengthBoundaryOnAnExistingFile) {
  const std::string target = WriteChart(TwoByTwo().Build());
  ASSERT_EQ(target[0], '/');
  ASSERT_LT(target.size(), size_t{SDK_PATH_FIELD_SIZE} - 1);
  const std::string longest = std::string(SDK_PATH_FIELD_SIZE - 1 - target.size(), '/') + target;
  for (const std::string &path : {longest, "/" + longest}) {
    const bool fits = path.size() < SDK_PATH_FIELD_SIZE;
    std::unique_ptr<char[]> exact(new char[path.size() + 1]);
    std::memcpy(exact.get(), path.c_str(), path.size() + 1);
    ChartHandle *handle = nullptr;
    ASSERT_EQ(tilechart::OpenChart(table_, &handle, exact.get()), fits ? SDK_OK : SDK_ERR_OPEN)
        << path.size() << " characters";
    EXPECT_EQ(std::string(handle->path), fits ? path : std::string()) << path.size();
    EXPECT_EQ(handle->insets[0], 0u) << "nothing past the field";
    EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
  }
}
#endif

// A grid whose tile table would not fit 32 bits, or an empty one, is
// refused before any block is sized from it: the open makes only the
// record and the bitmap header.
TEST_F(Refusals, GridsThatCannotBeIndexed) {
  struct Case {
    uint32_t across, down;
  };
  const Case cases[] = {
      {0x10000, 0x10000},                         // 2^32 tiles: 0 in 32-bit arithmetic
      {214748365, 1},                             // x 20 is one table entry past 2^32
      {1, 214748365},           {0x80000001, 2},  // x 8 wraps to a small index
      {0xFFFFFFFF, 0xFFFFFFFF}, {0, 3},          {3, 0}, {0, 0},
  };
  for (const Case &c : cases) {
    const std::string what = std::to_string(c.across) + " x " + std::to_string(c.down);
    ChartBuilder builder = TwoByTwo();
    builder.SetGrid(c.across, c.down).SetHeaderOnly();
    // The file goes on with plenty of bytes, so a wrapped index size would
    // read successfully if anything were sized from it.
    Bytes chart = builder.Build();
    chart.resize(chart.size() + 4096, 0);
    const std::string path = WriteChart(chart);
#if defined(TILECHART_HAVE_INSTRUMENT)
    tcplat_reset_faults();
#endif
    ChartHandle *handle = nullptr;
    ASSERT_EQ(Open(path, &handle), SDK_ERR_FORMAT) << what;
#if defined(TILECHART_HAVE_INSTRUMENT)
    EXPECT_EQ(tcplat_alloc_calls(), 2u) << what << ": only the record and the bitmap header";
#endif
    EXPECT_EQ(handle->tileTable, nullptr) << what;
    EXPECT_EQ(handle->tileChecksums, nullptr) << what;

    // GetTileNumber may be called on any handle; whatever number it gives
    // for the corner, no table lies behind it.
    int32_t number = -5;
    const ResultCode numbered = tilechart::GetTileNumber(handle, 0, 0, &number);
    EXPECT_EQ(numbered, c.across == 0 || c.down == 0 ? SDK_ERR_RANGE : SDK_OK) << what;
    ExpectTileRefused(handle, number, what);
    ExpectTileRefused(handle, 0, what);
    EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK) << what;
  }
}

// Tile numbers outside 0 to tile count - 1 on an open chart.
TEST_F(Refusals, TileNumbersOutsideTheGrid) {
  ChartHandle *handle = OpenExpecting(TwoByTwo().Build(), SDK_OK);
  ASSERT_NE(handle, nullptr);
  for (int32_t n : {-1, -4, INT32_MIN, 4, 5, INT32_MAX}) {
    ExpectTileRefused(handle, n, "tile " + std::to_string(n));
  }
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
}

// Handles whose open failed before the tile table existed: every tile
// operation refuses; the description reads only the record.
TEST_F(Refusals, HandlesWithoutATileTable) {
  const Bytes chart = TwoByTwo().Build();
  const auto layout = TwoByTwo().Layout();
  Bytes wrongKind = chart;
  wrongKind[4] = 2;
  Bytes version12 = chart;
  version12[8] = 12;
  struct Case {
    const char *name;
    Bytes bytes;
    ResultCode open;
  };
  const Case cases[] = {
      {"cut in the header", tilechart::writer::CutAt(chart, 2667), SDK_ERR_READ},
      {"wrong kind", wrongKind, SDK_ERR_FORMAT},
      {"version 12", version12, SDK_ERR_FORMAT},
      {"cut in the index", tilechart::writer::CutAt(chart, layout.tileIndexOffset + 9),
       SDK_ERR_READ},
      {"lead span past the end", tilechart::writer::WithLeadSpanPastEnd(chart), SDK_ERR_READ},
  };
  for (const Case &c : cases) {
    ChartHandle *handle = OpenExpecting(c.bytes, c.open);
    ASSERT_NE(handle, nullptr) << c.name;
    ASSERT_EQ(handle->tileTable, nullptr) << c.name;
    for (int32_t n : {0, 3, -1}) ExpectTileRefused(handle, n, c.name);
    ChartInfo info;
    EXPECT_EQ(tilechart::GetChartInfo(handle, &info), SDK_OK) << c.name;
    EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK) << c.name;
  }
  // A missing file: the record alone, no file.
  ChartHandle *handle = nullptr;
  ASSERT_EQ(Open(tilechart::test::scratchPath("no-such.chart"), &handle), SDK_ERR_OPEN);
  ExpectTileRefused(handle, 0, "missing file");
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
}

// A block that does not fit the scratch block is never copied into it and
// gets no bitmap block; one that just fits gets one (its stream is too
// large for the pixel room, so the result is a data error all the same).
TEST_F(Refusals, BlocksLongerThanTheScratchBlock) {
  // A stored stream of n bytes (n up to 65535) is n + 11 long: header, one
  // stored block, Adler-32.
  for (const size_t noise : {size_t{65525}, size_t{65526}, size_t{150000}}) {
    const Bytes stream = tilechart::writer::Compress(Noise(noise), 0);
    const std::string what = "block of " + std::to_string(stream.size());
    ChartHandle *handle = OpenExpecting(tilechart::test::OneTileChart(stream), SDK_OK);
    ASSERT_NE(handle, nullptr);
    uint32_t length = 0;
    ASSERT_EQ(tilechart::GetTileLength(handle, 0, &length), SDK_OK);
    ASSERT_EQ(length, stream.size()) << what;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[length]);
    ASSERT_EQ(tilechart::ReadTile(handle, 0, buffer.get()), SDK_OK) << what;
    const size_t before = tilechart::test::liveBlocks();
    HGLOBAL block = kBlockSentinel;
    EXPECT_EQ(tilechart::DecodeTile(handle, 0, buffer.get(), &block), SDK_ERR_DATA) << what;
    if (length <= 65536) {
      EXPECT_NE(block, nullptr) << what;
      EXPECT_NE(block, kBlockSentinel) << what;
      GlobalFree(block);
    } else {
      EXPECT_EQ(block, nullptr) << what;
      EXPECT_EQ(tilechart::test::liveBlocks(), before) << what << ": no bitmap block";
    }
    EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
  }
}

// A null handle or a null record: nothing read, nothing written.
TEST_F(Refusals, DescriptionWithoutHandleOrRecord) {
  ChartInfo info;
  std::memset(&info, 0x6B, sizeof info);
  const ChartInfo before = info;
  EXPECT_EQ(tilechart::GetChartInfo(nullptr, &info), SDK_ERR_DATA);
  EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
  EXPECT_EQ(tilechart::GetChartInfo(nullptr, nullptr), SDK_ERR_DATA);

  ChartHandle *handle = OpenExpecting(TwoByTwo().Build(), SDK_OK);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(tilechart::GetChartInfo(handle, nullptr), SDK_ERR_DATA);
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
}

// A decode while the module is not initialised has no scratch block: it
// reports a memory error, sets the block variable to null and makes no
// block. The chart is opened through a table made by hand, as a host that
// skipped SDK_Init would.
TEST(RefusalsUninitialised, DecodeWithoutScratchBlock) {
  ASSERT_EQ(tilechart::ScratchBlock(), nullptr) << "another test left the module initialised";
  uint32_t handshake = SDK_HANDSHAKE;
  OperationTable table{};
  table.handshakeBlock = &handshake;
  const std::string path = tilechart::test::scratchPath("refusals-uninitialised.chart");
  tilechart::test::writeFile(path, TwoByTwo().Build());
  const size_t baseline = tilechart::test::liveBlocks();

  ChartHandle *handle = nullptr;
  ASSERT_EQ(tilechart::OpenChart(&table, &handle, path.c_str()), SDK_OK);
  uint32_t length = 0;
  ASSERT_EQ(tilechart::GetTileLength(handle, 1, &length), SDK_OK);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[length]);
  ASSERT_EQ(tilechart::ReadTile(handle, 1, buffer.get()), SDK_OK);
  const size_t before = tilechart::test::liveBlocks();
  HGLOBAL block = kBlockSentinel;
  EXPECT_EQ(tilechart::DecodeTile(handle, 1, buffer.get(), &block), SDK_ERR_MEMORY);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(tilechart::test::liveBlocks(), before);
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
  EXPECT_EQ(tilechart::test::liveBlocks(), baseline);
  EXPECT_EQ(tilechart::test::openFiles(), 0u);
}

}  // namespace
