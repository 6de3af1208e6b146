// ReadTile: the block read whole from its absolute offset, restored, put in
// transit form and checked; the buffer is in transit form on success and on
// a checksum mismatch alike.

#include <gtest/gtest.h>

#include <vector>

#include "module_session.h"
#include "test_charts.h"
#include "tile/transit_scramble.h"
#include "writer/chart_writer.h"

namespace {

using tilechart::writer::Bytes;
using tilechart::writer::ChartBuilder;

// Charts are built in memory by the writer, written to a file, opened through the session and read
// tile by tile, so each result can be set against bytes known beforehand. The expected block is
// cut straight from the built chart rather than obtained from ReadTile. Damaged variants are made
// by changing the finished bytes, which leaves the builder out of the fault. Each test closes the
// handles it opens.
class TileRead : public tilechart::test::ModuleSession {
 protected:
  // Opens `chart`; the handle is closed by the test.
  ChartHandle *OpenBytes(const Bytes &chart) {
    // A failed open is recorded but does not end the test, so the handle handed back can still be
    // null.
    ChartHandle *handle = nullptr;
    EXPECT_EQ(Open(WriteChart(chart), &handle), SDK_OK);
    return handle;
  }

  // A 64 x 48 image in 32 x 24 tiles makes a 2 x 2 grid, so tile numbers 0 to 3 are valid in these
  // tests.
  static ChartBuilder Chart(uint32_t version) {
    ChartBuilder builder(version);
    builder.SetGeometry(64, 48, 32, 24);
    builder.SetTilePalette(tilechart::test::DistinctPalette());
    builder.SetImage(tilechart::test::PatternImage(64, 48));
    return builder;
  }

  // Reads tile n into a buffer of exactly its length.
  ResultCode Read(ChartHandle *handle, int32_t n, Bytes &buffer) {
    uint32_t length = 0;
    EXPECT_EQ(tilechart::GetTileLength(handle, n, &length), SDK_OK);
    // The filler makes bytes that ReadTile leaves unwritten show up in a comparison. A length of 0
    // gives an empty vector, whose data() may be null.
    buffer.assign(length, 0xEE);
    return tilechart::ReadTile(handle, n, buffer.data());
  }
};

// The zlib stream of a stored block: what the transit form turns back into.
Bytes PlainStream(const Bytes &chart, const TileIndexEntry &entry) {
  // blockOffset counts from the start of the chart, so it indexes the built bytes directly.
  Bytes block(chart.begin() + entry.blockOffset,
              chart.begin() + entry.blockOffset + entry.blockLength);
  tilechart::writer::ComplementBlock(block);
  return block;
}

TEST_F(TileRead, LeavesEveryTileInTransitForm) {
  // 3 lies just below the first version whose checksums are verified, and 4 is that version.
  for (uint32_t version : {3u, 4u, 11u}) {
    ChartBuilder builder = Chart(version);
    const Bytes chart = builder.Build();
    ChartHandle *handle = OpenBytes(chart);
    ASSERT_NE(handle, nullptr);
    const tilechart::writer::ChartLayout layout = builder.Layout();
    for (int32_t n = 0; n < static_cast<int32_t>(layout.tileCount); ++n) {
      Bytes buffer;
      ASSERT_EQ(Read(handle, n, buffer), SDK_OK) << "v" << version << " tile " << n;
      const Bytes plain = PlainStream(chart, layout.tiles[n]);
      // This has to precede the next call, which turns the buffer back into the plain stream in
      // place.
      EXPECT_NE(buffer, plain) << "a read buffer is never a plain stream";
      tilechart::ApplyTransitScramble(buffer.data(), static_cast<uint32_t>(buffer.size()),
                                      SDK_HANDSHAKE);
      EXPECT_EQ(buffer, plain) << "v" << version << " tile " << n;

      // The first buffer has been unscrambled by now and no longer shows what ReadTile returned,
      // so two fresh reads are compared.
      Bytes again;
      ASSERT_EQ(Read(handle, n, again), SDK_OK);
      Bytes first;
      ASSERT_EQ(Read(handle, n, first), SDK_OK);
      EXPECT_EQ(again, first) << "reading twice gives identical buffers";
    }
    EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
  }
}

TEST_F(TileRead, ChecksumMismatchStillLeavesTransitForm) {
  ChartBuilder builder = Chart(6);
  const Bytes good = builder.Build();
  ChartHandle *reference = OpenBytes(good);
  // Only the checksum differs between the two charts, so the failed read must leave the same bytes
  // as this good one.
  Bytes expected;
  ASSERT_EQ(Read(reference, 1, expected), SDK_OK);
  EXPECT_EQ(tilechart::CloseChart(reference), SDK_OK);

  ChartHandle *handle = OpenBytes(tilechart::writer::WithWrongChecksum(good, 1));
  Bytes buffer;
  EXPECT_EQ(Read(handle, 1, buffer), SDK_ERR_DATA);
  EXPECT_EQ(buffer, expected);
  // Read after the failure on the same handle, which shows that one bad tile does not spoil the
  // handle for others.
  Bytes other;
  EXPECT_EQ(Read(handle, 0, other), SDK_OK) << "only the tile with the wrong word fails";
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
}

// Neighbouring rows change one thing at a time: offset 32 passes in version 3 and fails in 4, then
// in version 4 offset 33 passes. Offset 0 counts as a multiple of 32.
TEST_F(TileRead, ChecksumCoversOnlyMultiplesOf32) {
  struct Case {
    uint32_t version;
    uint32_t offset;
    ResultCode result;
  };
  // Versions below 4 are never verified; from 4 on a byte at a multiple of
  // 32 is caught, one elsewhere is left for the stream's own check.
  for (const Case c : {Case{3, 32, SDK_OK}, Case{4, 32, SDK_ERR_DATA}, Case{4, 33, SDK_OK},
                       Case{9, 0, SDK_ERR_DATA}}) {
    ChartBuilder builder = Chart(c.version);
    ChartHandle *handle =
        OpenBytes(tilechart::writer::WithDamagedBlock(builder.Build(), 2, c.offset));
    Bytes buffer;
    EXPECT_EQ(Read(handle, 2, buffer), c.result) << "v" << c.version << " @" << c.offset;
    EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
  }
}

TEST_F(TileRead, BlockBeyondTheFileIsAShortRead) {
  ChartBuilder builder = Chart(10);
  // Opening and GetTileLength still succeed on this chart; the error appears only when ReadTile
  // goes for the block.
  ChartHandle *handle = OpenBytes(tilechart::writer::WithBlockPastEnd(builder.Build(), 3));
  Bytes buffer;
  EXPECT_EQ(Read(handle, 3, buffer), SDK_ERR_READ);
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
}

TEST_F(TileRead, EmptyBlockPassesOnlyWithAZeroChecksum) {
  for (uint32_t version : {3u, 10u}) {
    ChartBuilder builder = Chart(version);
    // An empty stream gives a block of length 0. Version 10 does verify it, and it passes because
    // the stored checksum is zero.
    builder.SetTileStream(0, {});
    const Bytes chart = builder.Build();
    ChartHandle *handle = OpenBytes(chart);
    Bytes buffer;
    EXPECT_EQ(Read(handle, 0, buffer), SDK_OK) << version;
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
  }
  // A zero length does not skip verification: with nothing to read, a wrong checksum still fails
  // the tile.
  ChartHandle *handle =
      OpenBytes(tilechart::writer::WithWrongChecksum(Chart(10).SetTileStream(0, {}).Build(), 0));
  Bytes buffer;
  EXPECT_EQ(Read(handle, 0, buffer), SDK_ERR_DATA);
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
}

#if defined(TILECHART_HAVE_INSTRUMENT)
// The chart itself is intact, so the error can come only from the injected fault. It is armed
// after the open, so that reads made while opening cannot use it up, and reset before the close so
// that it does not reach later calls.
TEST_F(TileRead, ShortReadIsReported) {
  ChartHandle *handle = OpenBytes(Chart(10).Build());
  tcplat_short_read_at(1);
  Bytes buffer;
  EXPECT_EQ(Read(handle, 0, buffer), SDK_ERR_READ);
  tcplat_reset_faults();
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
}
#endif

}  // namespace
