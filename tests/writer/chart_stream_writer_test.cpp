// The streaming writer against ChartBuilder: the same header, the same
// stored block for every tile and the same checksums, wherever the blocks
// lie in the file.
#include "writer/chart_stream_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "writer/chart_words.h"

namespace tilechart::writer {
namespace {

// Copies the block in its stored form, complemented bytes included, so two charts can be compared
// tile by tile even where their block offsets differ.
Bytes BlockOf(const Bytes &chart, const TileIndexEntry &entry) {
  return Bytes(chart.begin() + entry.blockOffset,
               chart.begin() + entry.blockOffset + entry.blockLength);
}

// Sets everything except the pixels. Both writers start from the same settings, which is what lets
// the test compare their headers byte for byte.
ChartBuilder Settings(uint32_t version, uint32_t width, uint32_t height, uint32_t tileWidth,
                      uint32_t tileHeight) {
  ChartBuilder builder(version);
  builder.SetGeometry(width, height, tileWidth, tileHeight).SetTexts("Streamed", "chart");
  Palette palette{};
  for (size_t i = 0; i < palette.size(); ++i) {
    // The second channel wraps at 256: entry 86 gives 258, stored as 2.
    palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(3 * i), 7, 0};
  }
  builder.SetTilePalette(palette);
  builder.SetCorner(SDK_CORNER_BOTTOM_RIGHT, CornerFromDegrees(40.5, -105.25, height - 1, 0));
  return builder;
}

std::vector<uint8_t> Pixels(uint32_t width, uint32_t height) {
  std::vector<uint8_t> pixels(size_t{width} * height);
  // The row number is added so that rows differ by more than the step of 7. At width 37 the pixel
  // below is 7 * 37 + 1 = 260 higher, which is 4 higher modulo 256.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + i / width);
  return pixels;
}

// Streams `pixels` into a chart, one band of tile rows at a time.
Bytes Stream(const ChartBuilder &settings, const std::vector<uint8_t> &pixels, unsigned threads,
             uint8_t fill) {
  Bytes chart;
  ChartStreamWriter out(settings, MemorySink(chart), threads);
  const uint32_t width = settings.Header().imageWidth;
  size_t row = 0;
  // Bands run from the top of the image down and the writer says how many rows it wants next. 29
  // rows in tiles 6 high make five bands, four of 6 rows and a last one of 5.
  while (out.bandsWritten() < out.bandCount()) {
    const uint32_t rows = out.NextBandRows();
    out.WriteBand(pixels.data() + row * width, width, rows, fill);
    row += rows;
  }
  out.Finish();
  EXPECT_EQ(chart.size(), out.fileSize());
  return chart;
}

struct StreamCase {
  const char *name;
  uint32_t version, width, height, tileWidth, tileHeight;
  unsigned threads;
  uint8_t fill;
};
// GoogleTest finds this by argument lookup; without it a failing case would be printed as the raw
// bytes of the struct.
void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

class StreamedChart : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamedChart, HoldsTheBlocksAndChecksumsChartBuilderWrites) {
  const StreamCase &c = GetParam();
  const ChartBuilder settings = Settings(c.version, c.width, c.height, c.tileWidth, c.tileHeight);
  const std::vector<uint8_t> pixels = Pixels(c.width, c.height);
  ChartBuilder built = settings;
  // The image goes into a copy, so the settings handed to the streaming writer hold no pixels.
  built.SetImage(pixels, c.fill);
  const Bytes expected = built.Build();
  const Bytes streamed = Stream(settings, pixels, c.threads, c.fill);

  ASSERT_EQ(streamed.size(), expected.size());
  EXPECT_EQ(std::memcmp(streamed.data(), expected.data(), SDK_HEADER_SIZE), 0);
  const std::optional<ChartLayout> want = ReadChartLayout(expected);
  const std::optional<ChartLayout> got = ReadChartLayout(streamed);
  ASSERT_TRUE(want && got);
  // The loop below indexes both tile lists by the count of one, so unequal lists have to stop the
  // test here.
  ASSERT_EQ(got->tiles.size(), want->tiles.size());
  EXPECT_EQ(got->checksumOffset, want->checksumOffset);
  for (size_t n = 0; n < want->tiles.size(); ++n) {
    // Each block is found through its own file's index. The offsets themselves are not compared,
    // since the order of blocks may differ.
    ASSERT_EQ(BlockOf(streamed, got->tiles[n]), BlockOf(expected, want->tiles[n])) << "tile " << n;
    // An offset of 0 means the chart has no checksum table, as in the version 3 case.
    if (want->checksumOffset != 0) {
      EXPECT_EQ(ReadWord(streamed, got->checksumOffset + 4 * n),
                ReadWord(expected, want->checksumOffset + 4 * n))
          << "checksum of tile " << n;
    }
  }
}

// Grids with and without padding, with and without checksums, a tile
// wider than the image, one thread and more threads than columns.
INSTANTIATE_TEST_SUITE_P(Shapes, StreamedChart,
                         ::testing::Values(StreamCase{"padded_v10", 10, 37, 29, 8, 6, 3, 0},
                                           StreamCase{"exact_v10", 10, 32, 24, 16, 8, 1, 0},
                                           StreamCase{"padded_v3_fill", 3, 37, 29, 8, 6, 2, 9},
                                           StreamCase{"one_wide_tile", 11, 9, 17, 256, 5, 8, 0},
                                           StreamCase{"many_threads", 4, 100, 7, 3, 7, 64, 1}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST(StreamedChartRefusals, WrongBandsAndFailingSinks) {
  const ChartBuilder settings = Settings(10, 20, 10, 8, 6);  // bands of 6 and 4 rows
  const std::vector<uint8_t> pixels = Pixels(20, 10);
  Bytes chart;
  ChartStreamWriter out(settings, MemorySink(chart), 2);
  // A refused band, here one row short and then one pixel too narrow, must leave the writer as it
  // was: the correct band is accepted right after.
  EXPECT_THROW(out.WriteBand(pixels.data(), 20, 5), host::Error);
  EXPECT_THROW(out.WriteBand(pixels.data(), 19, 6), host::Error);
  out.WriteBand(pixels.data(), 20, 6);
  // Finishing with a band still due is refused, and the writer can carry on: it still asks for the
  // last 4 rows.
  EXPECT_THROW(out.Finish(), host::Error);
  EXPECT_EQ(out.NextBandRows(), 4u);
  // 120 skips the 6 rows of 20 pixels already written.
  out.WriteBand(pixels.data() + 120, 20, 4);
  // With both bands written, even an empty one is refused.
  EXPECT_THROW(out.WriteBand(pixels.data(), 20, 0), host::Error);
  out.Finish();

  // A sink that fails (a full disk) stops the chart before its header.
  bool headerWritten = false;
  int writes = 0;
  ChartStreamWriter failing(
      settings,
      [&](uint64_t offset, const uint8_t *, size_t) {
        // Noted before the throw, so a header write that itself fails would count too.
        headerWritten = headerWritten || offset == 0;
        if (++writes == 3) throw std::runtime_error("No space left on device");
      },
      1);
  // All three calls share one statement because the test does not fix which of them passes on the
  // sink's exception.
  EXPECT_THROW(
      {
        failing.WriteBand(pixels.data(), 20, 6);
        failing.WriteBand(pixels.data() + 120, 20, 4);
        failing.Finish();
      },
      std::runtime_error);
  EXPECT_FALSE(headerWritten);

  ChartBuilder unindexable = Settings(10, 20, 10, 8, 6);
  // 70000 * 70000 is 4.9 billion tiles, more than 32 bits can count, so the constructor refuses
  // before any band is given.
  unindexable.SetGrid(70000, 70000);
  EXPECT_THROW(ChartStreamWriter(unindexable, MemorySink(chart)), host::Error);
}

}  // namespace
}  // namespace tilechart::writer
