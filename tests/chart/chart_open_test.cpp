// Opening and closing charts: every outcome of an open leaves the handle
// holding exactly what the load got so far, and CloseChart releases it all,
// so no block or file outlives the handle.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module_session.h"
#include "test_charts.h"
#include "writer/chart_writer.h"

namespace {

using tilechart::writer::Bytes;
using tilechart::writer::ChartBuilder;

// A small chart: 3 x 2 tiles of 16 x 8, the image 40 x 12 (so the grid
// reaches beyond it), spans in both places.
ChartBuilder SmallChart(uint32_t version) {
  ChartBuilder builder(version);
  builder.SetGeometry(40, 12, 16, 8);
  builder.SetTilePalette(tilechart::test::DistinctPalette());
  std::vector<uint8_t> image(40 * 12);
  // The product wraps at 256. As 7 is odd, 256 pixels in a row all get different values, so the
  // image is neither flat nor short of palette indices.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  builder.SetImage(image);
  builder.SetLeadSpans(Bytes(5, 0xA1), Bytes(3, 0xA2));
  builder.SetTrailerSpans(Bytes(7, 0xB1), Bytes(2, 0xB2));
  // A nonzero value lets the tests tell a kept 7 (version 10) from the 160 that version 2 puts in
  // its place.
  builder.Header().auxValue1 = 7;
  builder.Header().layoutFlags = 1;
  // The corner sits on the image's last row, 11, and last column, 39. Its degrees are exact
  // eighths, which makes the cell code checked after a successful open easy to work out by hand.
  builder.SetCorner(SDK_CORNER_BOTTOM_RIGHT,
                    tilechart::writer::CornerFromDegrees(40.125, -105.125, 11, 39));
  return builder;
}

// What the derived part of a handle holds after any failed open; `chart` is
// the file the open read.
void ExpectNothingDerived(const ChartHandle &handle, const Bytes &chart) {
  // A completed open sets the extents and spans to the image's 40 and 12, so zeros here show that
  // the load stopped before that step.
  EXPECT_EQ(handle.extentWidth, 0u);
  EXPECT_EQ(handle.extentHeight, 0u);
  EXPECT_EQ(handle.spanWidth, 0u);
  EXPECT_EQ(handle.spanHeight, 0u);
  EXPECT_EQ(handle.cellCode, 0u);
  for (uint32_t inset : handle.insets) EXPECT_EQ(inset, 0u);
  const CornerPoint zero{};
  for (const CornerPoint &point : handle.cornerPoints) {
    // Comparing bytes covers both coordinates and both pixel words at once, and does not let -0.0
    // pass for 0.
    EXPECT_EQ(std::memcmp(&point, &zero, sizeof zero), 0);
  }
  if (chart.size() < sizeof(ChartHeader)) return;  // no whole header to compare with
  ChartHeader stored;
  // Copied rather than cast, since the byte vector need not be aligned for a ChartHeader. The size
  // check above keeps the copy inside the vector.
  std::memcpy(&stored, chart.data(), sizeof stored);
  // A successful open turns the handle's altPalette into gray levels, so equality with the file's
  // bytes shows that this step, too, was not reached.
  EXPECT_EQ(std::memcmp(handle.header.altPalette, stored.altPalette, sizeof stored.altPalette), 0)
      << "altPalette changed by a failed open";
}

class ChartOpen : public tilechart::test::ModuleSession {};

TEST_F(ChartOpen, SucceedsAndDerivesEverything) {
  ChartBuilder builder = SmallChart(10);
  const std::string path = WriteChart(builder.Build());
  ChartHandle *handle = nullptr;
  ASSERT_EQ(Open(path, &handle), SDK_OK);

  EXPECT_STREQ(handle->path, path.c_str());
  EXPECT_NE(handle->fileHandle, HFILE_ERROR);
  EXPECT_EQ(handle->handshakeCopy, SDK_HANDSHAKE);
  EXPECT_EQ(handle->extentWidth, 40u);
  EXPECT_EQ(handle->extentHeight, 12u);
  EXPECT_EQ(handle->spanWidth, 40u);
  EXPECT_EQ(handle->spanHeight, 12u);
  EXPECT_EQ(handle->verticalPadding, 4);  // 8 x 2 - 12
  EXPECT_EQ(handle->header.auxValue1, 7u);
  EXPECT_EQ(handle->header.auxValue2, 160u);
  // The top 8 bits hold 0x28, 40 degrees north; the next 9 hold 0x69, 105 degrees west; two 3-bit
  // fields of 1 follow, one eighth of a degree each, and the low 9 bits are 0.
  EXPECT_EQ(handle->cellCode, 0x28349200u);
  ASSERT_NE(handle->tileTable, nullptr);
  ASSERT_NE(handle->tileChecksums, nullptr);

  const tilechart::writer::ChartLayout layout = builder.Layout();
  // 40 pixels need three tiles of 16 and 12 need two of 8, hence 6. The assertion stops the test
  // before the loop could index tables of another size.
  ASSERT_EQ(layout.tileCount, 6u);
  for (uint32_t n = 0; n < layout.tileCount; ++n) {
    EXPECT_EQ(handle->tileTable[n].blockLength, layout.tiles[n].blockLength);
    EXPECT_EQ(handle->tileTable[n].blockOffset, layout.tiles[n].blockOffset);
    // The file's index has 8 bytes per tile, the length and the offset, so the load must supply
    // the other words of an entry. ORed together they are 0 only if each one is.
    EXPECT_EQ(handle->tileTable[n].unused0 | handle->tileTable[n].unused12 |
                  handle->tileTable[n].unused16,
              0u);
  }

  // The bitmap header carries the tile palette as stored, fourth bytes too.
  const ChartBitmapInfo *info = handle->bitmapInfo;
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->bmiHeader.biSize, 40u);
  // The open leaves the width at 0, while the fields that hold for the whole chart, 8 bits per
  // pixel and 256 colours, are already filled in.
  EXPECT_EQ(info->bmiHeader.biWidth, 0);
  EXPECT_EQ(info->bmiHeader.biPlanes, 1);
  EXPECT_EQ(info->bmiHeader.biBitCount, 8);
  EXPECT_EQ(info->bmiHeader.biClrUsed, 256u);
  EXPECT_EQ(info->bmiHeader.biClrImportant, 256u);
  // 1024 bytes are the 256 palette entries of 4 bytes each.
  EXPECT_EQ(std::memcmp(info->bmiColors, builder.Header().tilePalette, 1024), 0);

  // altPalette was stored as a copy, so it now carries gray levels.
  EXPECT_NE(std::memcmp(handle->header.altPalette, builder.Header().tilePalette, 1024), 0);
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
}

TEST_F(ChartOpen, VersionThreeHasNoChecksumsAndTrailerFollowsIndex) {
  const std::string path = WriteChart(SmallChart(3).Build());
  ChartHandle *handle = nullptr;
  ASSERT_EQ(Open(path, &handle), SDK_OK);
  // At version 3 a null tileChecksums goes with a successful open, so code using the handle must
  // not take it for a failed load, and CloseChart has to accept it.
  EXPECT_EQ(handle->tileChecksums, nullptr);
  EXPECT_NE(handle->tileTable, nullptr);
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
}

TEST_F(ChartOpen, MissingFileHoldsOnlyTheRecord) {
  const std::string path = tilechart::test::scratchPath("no-such-chart.chart");
  ChartHandle *handle = nullptr;
  ASSERT_EQ(Open(path, &handle), SDK_ERR_OPEN);
  // A failed open still hands back its record, and the caller has to pass it to CloseChart. The
  // assertion guards the member reads below.
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->fileHandle, HFILE_ERROR);
  EXPECT_STREQ(handle->path, path.c_str());
  EXPECT_EQ(handle->bitmapInfo, nullptr);
  EXPECT_EQ(handle->tileTableBlock, nullptr);
  // The path and the handshake are in the record although no file was opened, so they do not
  // depend on anything read from the chart.
  EXPECT_EQ(handle->handshakeCopy, SDK_HANDSHAKE);
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
}

// One row per outcome of a failed open that the file itself causes: a
// damage function, or one header word set to `value`.
struct FileFailure {
  const char *name;
  uint32_t version;
  // Takes precedence over `word` in Damaged: a row with a damage function leaves `word` null, and
  // a row without one must name a header word.
  Bytes (*damage)(const ChartBuilder &);
  uint32_t ChartHeader::*word;
  uint32_t value;
  ResultCode result;
  // What the handle must still hold after the open. `tileTable` stands for both the table pointer
  // and its block, which the test expects to be present or absent together.
  bool fileOpen, bitmapInfo, tileTable, checksums;
};
// Named in test listings; printing the raw bytes would read the padding.
void PrintTo(const FileFailure &c, std::ostream *os) { *os << c.name; }

Bytes Damaged(const FileFailure &c, const ChartBuilder &builder) {
  if (c.damage != nullptr) return c.damage(builder);
  ChartBuilder copy = builder;
  // The word is changed in a copy before building, so the caller's builder stays as it was. The
  // member access c.word binds tighter than .*, so no parentheses are needed.
  copy.Header().*c.word = c.value;
  return copy.Build();
}

// At 2667 bytes the header is incomplete, so the first read fails and the handle holds no more
// than the record and the open file.
Bytes CutInHeader(const ChartBuilder &b) { return tilechart::writer::CutAt(b.Build(), 2667); }
// Six entries of 8 bytes make 48; the cut leaves 47, so the index read is short by a single byte.
Bytes CutInIndex(const ChartBuilder &b) {
  return tilechart::writer::CutAt(b.Build(), b.Layout().tileIndexOffset + 8 * 6 - 1);
}
// Leaves 23 of the 24 checksum bytes. The checksum block is already in the handle when this read
// fails, which is why the row expects it to be present along with SDK_ERR_READ.
Bytes CutInChecksums(const ChartBuilder &b) {
  return tilechart::writer::CutAt(b.Build(), b.Layout().checksumOffset + 4 * 6 - 1);
}
// The open fails at the index read, not at the seek: the row expects SDK_ERR_READ with the bitmap
// header held and no tile table.
Bytes LeadPastEnd(const ChartBuilder &b) {
  return tilechart::writer::WithLeadSpanPastEnd(b.Build());
}
// Both builds seek there, as Windows does, and the index read comes back
// empty; the native build once stayed put and opened the chart.
Bytes LeadTwoGigabytesPastEnd(const ChartBuilder &b) {
  return tilechart::writer::WithLongestLeadSpan(b.Build());
}
Bytes CutAfterIndexV3(const ChartBuilder &b) {
  // Version 3: the trailer spans and blocks are cut away, the tables are
  // whole, and the trailer seeks past the end have no effect.
  return tilechart::writer::CutAt(b.Build(), b.Layout().tileIndexOffset + 8 * 6);
}

class ChartOpenFailure : public tilechart::test::ModuleSession,
                         public ::testing::WithParamInterface<FileFailure> {};

TEST_P(ChartOpenFailure, HoldsWhatTheLoadGot) {
  const FileFailure &c = GetParam();
  ChartBuilder builder = SmallChart(c.version);
  const Bytes chart = Damaged(c, builder);
  const std::string path = WriteChart(chart);
  ChartHandle *handle = nullptr;
  ASSERT_EQ(Open(path, &handle), c.result);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->fileHandle != HFILE_ERROR, c.fileOpen);
  EXPECT_EQ(handle->bitmapInfo != nullptr, c.bitmapInfo);
  EXPECT_EQ(handle->tileTable != nullptr, c.tileTable);
  EXPECT_EQ(handle->tileTableBlock != nullptr, c.tileTable);
  EXPECT_EQ(handle->tileChecksums != nullptr, c.checksums);
  // The version 3 row cut after its index opens successfully and so has derived values; the check
  // applies to the failing rows only.
  if (c.result != SDK_OK) ExpectNothingDerived(*handle, chart);
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
}

// The rows follow the load: header read, kind and version checks, index, checksums. A format error
// comes before the bitmap header is made, an index error after it. All ones is tried because, read
// as a signed number, it would be -1 and slip under an upper limit. Row names become part of the
// test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ChartOpenFailure,
    ::testing::Values(FileFailure{"HeaderShort", 10, CutInHeader, nullptr, 0, SDK_ERR_READ, true,
                                  false, false, false},
                      FileFailure{"WrongKind", 10, nullptr, &ChartHeader::fileKind, 2,
                                  SDK_ERR_FORMAT, true, false, false, false},
                      FileFailure{"VersionZero", 10, nullptr, &ChartHeader::formatVersion, 0,
                                  SDK_ERR_FORMAT, true, false, false, false},
                      FileFailure{"VersionTwelve", 10, nullptr, &ChartHeader::formatVersion, 12,
                                  SDK_ERR_FORMAT, true, false, false, false},
                      FileFailure{"VersionAllOnes", 10, nullptr, &ChartHeader::formatVersion,
                                  0xFFFFFFFFu, SDK_ERR_FORMAT, true, false, false, false},
                      FileFailure{"IndexShort", 10, CutInIndex, nullptr, 0, SDK_ERR_READ, true,
                                  true, false, false},
                      FileFailure{"ChecksumsShort", 10, CutInChecksums, nullptr, 0, SDK_ERR_READ,
                                  true, true, true, true},
                      FileFailure{"LeadSpanPastEnd", 4, LeadPastEnd, nullptr, 0, SDK_ERR_READ, true,
                                  true, false, false},
                      FileFailure{"LeadSpanTwoGigabytesPastEnd", 4, LeadTwoGigabytesPastEnd,
                                  nullptr, 0, SDK_ERR_READ, true, true, false, false},
                      FileFailure{"VersionThreeCutAfterIndex", 3, CutAfterIndexV3, nullptr, 0,
                                  SDK_OK, true, true, true, false}),
    [](const ::testing::TestParamInfo<FileFailure> &row) { return row.param.name; });

// Version defaults go into the header before the index is read, so they survive a failure there:
// the stored 7 has already become 160. The derived values come later and are still zero.
TEST_F(ChartOpen, FailureAfterHeaderKeepsVersionDefaults) {
  ChartBuilder builder = SmallChart(2);
  const Bytes chart = CutInIndex(builder);
  ChartHandle *handle = nullptr;
  ASSERT_EQ(Open(WriteChart(chart), &handle), SDK_ERR_READ);
  EXPECT_EQ(handle->header.auxValue1, 160u);  // version 2: always 160
  EXPECT_EQ(handle->header.auxValue2, 160u);
  ExpectNothingDerived(*handle, chart);
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
}

TEST_F(ChartOpen, DeletesTheHostsGraphicsObjectAtClose) {
  TC_REQUIRE_INSTRUMENT();
#if defined(TILECHART_HAVE_INSTRUMENT)
  const std::string path = WriteChart(SmallChart(10).Build());
  ChartHandle *handle = nullptr;
  ASSERT_EQ(Open(path, &handle), SDK_OK);
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
  // Without a graphics object, closing must not delete anything. This also fixes the count at 0,
  // so the 1 after the second close belongs to that close alone.
  EXPECT_EQ(tcplat_deleted_objects(), 0u);

  ASSERT_EQ(Open(path, &handle), SDK_OK);
  // An arbitrary value, not a real object: the test only follows it from the handle to the
  // recorded deletion.
  HGDIOBJ object = reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(0x5150));
  handle->graphicsObject = object;
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
  EXPECT_EQ(tcplat_deleted_objects(), 1u);
  EXPECT_EQ(tcplat_last_deleted_object(), object);
#endif
}

TEST_F(ChartOpen, HandleBlocksStayPutWhileOtherBlocksMove) {
  const std::string path = WriteChart(SmallChart(10).Build());
  ChartHandle *handle = nullptr;
  ASSERT_EQ(Open(path, &handle), SDK_OK);
  // The handle keeps a raw pointer into the tile table across calls, which holds only while the
  // block stays locked. The address and a value are noted before the churn for comparison
  // afterwards.
  const TileEntry *table = handle->tileTable;
  const uint32_t firstLength = table[0].blockLength;
  // Churn movable blocks: every unlock moves them in the test mode.
  for (int i = 0; i < 20; ++i) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4096);
    ASSERT_NE(GlobalLock(block), nullptr);
    GlobalUnlock(block);
    GlobalFree(block);
  }
  EXPECT_EQ(handle->tileTable, table);
  // Read through the old address: an unchanged pointer in the handle would not by itself show that
  // the entries are still there.
  EXPECT_EQ(table[0].blockLength, firstLength);
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
}

#if defined(TILECHART_HAVE_INSTRUMENT)

// One row per platform failure inside an open: the Nth allocation or lock,
// or the Nth read coming back short.
struct PlatformFailure {
  const char *name;
  enum Kind { kAlloc, kLock, kShortRead } kind;
  // Counted from 1 within the open. An allocation row with 4 lets the record, bitmap header and
  // index block succeed and fails the tile table, so only the bitmap header is expected.
  unsigned nth;
  ResultCode result;
  // `handle` tells whether the open writes *out at all; when it is false the test returns early
  // and the other three are not looked at.
  bool handle, bitmapInfo, tileTable, checksums;
};

class ChartOpenPlatformFailure : public tilechart::test::ModuleSession,
                                 public ::testing::WithParamInterface<PlatformFailure> {};

TEST_P(ChartOpenPlatformFailure, HoldsWhatTheLoadGot) {
  const PlatformFailure &c = GetParam();
  const Bytes chart = SmallChart(10).Build();
  const std::string path = WriteChart(chart);
  // The fault is set after the chart is built and written, so that calls made by the preparation
  // do not use up the count.
  switch (c.kind) {
    case PlatformFailure::kAlloc:
      tcplat_fail_alloc_at(c.nth);
      break;
    case PlatformFailure::kLock:
      tcplat_fail_lock_at(c.nth);
      break;
    case PlatformFailure::kShortRead:
      tcplat_short_read_at(c.nth);
      break;
  }
  // A non-null marker, so that an open that stores null in *out can be told from one that leaves
  // it alone.
  ChartHandle *sentinel = reinterpret_cast<ChartHandle *>(static_cast<uintptr_t>(0x1234));
  ChartHandle *handle = sentinel;
  ASSERT_EQ(Open(path, &handle), c.result);
  // Faults are cleared before the checks and the close, and ahead of the early return, so that a
  // leftover one cannot hit later calls.
  tcplat_reset_faults();
  if (!c.handle) {
    EXPECT_EQ(handle, sentinel) << "*out must stay untouched";
    // With no record made there is no handle to close, and the marker must not reach CloseChart.
    return;
  }
  EXPECT_NE(handle->fileHandle, HFILE_ERROR);
  EXPECT_EQ(handle->bitmapInfo != nullptr, c.bitmapInfo);
  EXPECT_EQ(handle->tileTable != nullptr, c.tileTable);
  EXPECT_EQ(handle->tileChecksums != nullptr, c.checksums);
  // Only a short first read stops the load before the version check. In the other rows that get
  // here the header was read whole, so the 160 must be in place.
  const bool headerRead = !(c.kind == PlatformFailure::kShortRead && c.nth == 1);
  if (headerRead) {
    EXPECT_EQ(handle->header.auxValue2, 160u) << "defaults are in place after the version check";
  }
  ExpectNothingDerived(*handle, chart);
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
}

// Allocation order: record, bitmap header, index block, tile table,
// checksum block. Lock order is the same. Reads: header, index, checksums.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ChartOpenPlatformFailure,
    ::testing::Values(PlatformFailure{"RecordAlloc", PlatformFailure::kAlloc, 1, SDK_ERR_MEMORY,
                                      false, false, false, false},
                      PlatformFailure{"RecordLock", PlatformFailure::kLock, 1, SDK_ERR_MEMORY,
                                      false, false, false, false},
                      PlatformFailure{"BitmapAlloc", PlatformFailure::kAlloc, 2, SDK_ERR_MEMORY,
                                      true, false, false, false},
                      PlatformFailure{"BitmapLock", PlatformFailure::kLock, 2, SDK_ERR_MEMORY, true,
                                      false, false, false},
                      PlatformFailure{"IndexAlloc", PlatformFailure::kAlloc, 3, SDK_ERR_MEMORY,
                                      true, true, false, false},
                      PlatformFailure{"IndexLock", PlatformFailure::kLock, 3, SDK_ERR_MEMORY, true,
                                      true, false, false},
                      PlatformFailure{"TableAlloc", PlatformFailure::kAlloc, 4, SDK_ERR_MEMORY,
                                      true, true, false, false},
                      PlatformFailure{"TableLock", PlatformFailure::kLock, 4, SDK_ERR_MEMORY, true,
                                      true, false, false},
                      PlatformFailure{"ChecksumAlloc", PlatformFailure::kAlloc, 5, SDK_ERR_MEMORY,
                                      true, true, true, false},
                      PlatformFailure{"ChecksumLock", PlatformFailure::kLock, 5, SDK_ERR_MEMORY,
                                      true, true, true, false},
                      PlatformFailure{"HeaderRead", PlatformFailure::kShortRead, 1, SDK_ERR_READ,
                                      true, false, false, false},
                      PlatformFailure{"IndexRead", PlatformFailure::kShortRead, 2, SDK_ERR_READ,
                                      true, true, false, false},
                      PlatformFailure{"ChecksumRead", PlatformFailure::kShortRead, 3, SDK_ERR_READ,
                                      true, true, true, true}),
    [](const ::testing::TestParamInfo<PlatformFailure> &row) { return row.param.name; });

#endif  // TILECHART_HAVE_INSTRUMENT

}  // namespace
