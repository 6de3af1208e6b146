// The chart writer's output, checked byte by byte against the file format
// with our own readers here (plain memcpy and zlib), not the module's.
#include "writer/chart_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "test_support.h"
#include "writer/chart_words.h"

namespace tilechart::writer {
namespace {

// The range must lie inside the bytes; nothing here clamps it.
Bytes Slice(const Bytes &bytes, size_t offset, size_t length) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

// The tile index entry of tile n, read from the file itself.
TileIndexEntry EntryAt(const Bytes &chart, size_t indexOffset, uint32_t n) {
  // An entry takes 8 bytes, the block's offset and then its length, so the entry of tile 2 starts
  // 16 bytes into the index.
  return {ReadWord(chart, indexOffset + n * 8u), ReadWord(chart, indexOffset + n * 8u + 4)};
}

Bytes StoredBlock(const Bytes &chart, const TileIndexEntry &entry) {
  return Slice(chart, entry.blockOffset, entry.blockLength);
}

// Stored form back to the zlib stream, and its checksum on the way.
Bytes Restore(Bytes block, uint32_t *checksum = nullptr) {
  uint32_t sum = 0;
  // Taking a byte from 255 twice gives it back, so the same step that stores a block restores it.
  // The sum takes the restored values: a block of 40 bytes adds those at 0 and 32.
  for (size_t p = 0; p < block.size(); p += 32) {
    block[p] = static_cast<uint8_t>(255 - block[p]);
    sum += block[p];
  }
  if (checksum != nullptr) *checksum = sum;
  return block;
}

Bytes Inflate(const Bytes &stream) {
  // Room for 1 MiB of pixels. A tile that inflates to more would make uncompress report an error
  // instead of Z_OK.
  Bytes out(1 << 20);
  // Goes in as the room available and comes back as the number of bytes written, to which the
  // buffer is then cut.
  uLongf length = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size())),
            Z_OK);
  out.resize(length);
  return out;
}

size_t DifferingBytes(const Bytes &a, const Bytes &b) {
  EXPECT_EQ(a.size(), b.size());
  size_t count = 0;
  // The size check above does not stop the test, so the loop keeps to the shorter of the two.
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) count += a[i] != b[i] ? 1 : 0;
  return count;
}

// The seed shifts the ramp and also fills the fourth byte, so ramps of different seeds differ in
// every entry. Values wrap: entry 255 with seed 3 starts with 2.
Palette Ramp(uint8_t seed) {
  Palette palette{};
  for (size_t i = 0; i < palette.size(); ++i) {
    const auto v = static_cast<uint8_t>(i + seed);
    palette[i] = {v, static_cast<uint8_t>(v ^ 0x55), static_cast<uint8_t>(~v), seed};
  }
  return palette;
}

TEST(ChartWriterHeader, FieldsLieAtTheirFileOffsets) {
  // Every word has its own value, so two swapped fields would show. The span lengths below, 3, 2,
  // 1 and 4, differ for the same reason.
  const CornerRecord corner = {1, 2, 3, 4, 5, 6, 7, 8, 790, 975};
  const Bytes chart = ChartBuilder(10)
                          .SetGeometry(1000, 800, 160, 160)
                          .SetTexts("Primary", "Second")
                          .SetCorner(SDK_CORNER_BOTTOM_RIGHT, corner)
                          .SetTilePalette(Ramp(3))
                          .SetLeadSpans({1, 2, 3}, {4, 5})
                          .SetTrailerSpans({9}, {8, 7, 6, 5})
                          .Build();
  // The checks below read at fixed offsets in the header, so a shorter chart must stop the test
  // first.
  ASSERT_GE(chart.size(), size_t{SDK_HEADER_SIZE});
  EXPECT_EQ(ReadWord(chart, 0x004), 3u);
  EXPECT_EQ(ReadWord(chart, 0x008), 10u);
  EXPECT_STREQ(reinterpret_cast<const char *>(&chart[0x014]), "Primary");
  EXPECT_STREQ(reinterpret_cast<const char *>(&chart[0x094]), "Second");
  for (size_t i = 0; i < 10; ++i) {
    uint32_t word = 0;
    // Reads the record as ten plain 32-bit words, which ties the order of its fields in memory to
    // their order in the file.
    std::memcpy(&word, reinterpret_cast<const char *>(&corner) + 4 * i, 4);
    EXPECT_EQ(ReadWord(chart, 0x190 + 4 * i), word) << "corner word " << i;
  }
  EXPECT_EQ(ReadWord(chart, 0x1BC), 1000u);
  EXPECT_EQ(ReadWord(chart, 0x1C0), 800u);
  EXPECT_EQ(ReadWord(chart, 0x1C4), 160u);
  EXPECT_EQ(ReadWord(chart, 0x1C8), 160u);
  EXPECT_EQ(ReadWord(chart, 0x1CC), 7u);  // 1000 / 160 rounded up
  EXPECT_EQ(ReadWord(chart, 0x1D0), 5u);
  EXPECT_EQ(ReadWord(chart, 0x1E4), 1u);  // trailerSkip1
  EXPECT_EQ(ReadWord(chart, 0x1F0), 4u);  // trailerSkip2
  EXPECT_EQ(ReadWord(chart, 0xA5C), 3u);  // leadSkip1
  EXPECT_EQ(ReadWord(chart, 0xA68), 2u);  // leadSkip2
  const Palette palette = Ramp(3);
  EXPECT_EQ(std::memcmp(&chart[0x254], palette.data(), 1024), 0);
  // No alternative palette was set, so this field repeats the tile palette.
  EXPECT_EQ(std::memcmp(&chart[0x654], palette.data(), 1024), 0);
}

TEST(ChartWriterHeader, AltPaletteIsACopyUnlessSetAfterTheTilePalette) {
  ChartBuilder builder;
  // The built chart is a temporary that lives until the end of the whole expression, long enough
  // for memcmp to read it.
  EXPECT_EQ(std::memcmp(&builder.Build()[0x654], Palette{}.data(), 1024), 0);  // black

  builder.SetTilePalette(Ramp(1)).SetAltPalette(Ramp(2));
  EXPECT_EQ(std::memcmp(&builder.Build()[0x254], Ramp(1).data(), 1024), 0);
  EXPECT_EQ(std::memcmp(&builder.Build()[0x654], Ramp(2).data(), 1024), 0);

  // The order of the setters matters: setting the tile palette again overwrites the alternative
  // one set before it.
  builder.SetTilePalette(Ramp(4));
  EXPECT_EQ(std::memcmp(&builder.Build()[0x654], Ramp(4).data(), 1024), 0);
}

TEST(ChartWriterHeader, TextsAreCutToTheirField) {
  const Bytes chart = ChartBuilder().SetTexts(std::string(200, 'a'), "b").Build();
  // The field is 128 bytes long, so this is its last byte, at 0x093, directly before the second
  // text.
  EXPECT_EQ(chart[0x014 + 127], 'a');  // no terminator inside the field
  EXPECT_EQ(chart[0x094], 'b');
  EXPECT_EQ(chart[0x095], 0);
}

// Lead spans, index, checksum table only from version 4, trailer spans, then
// the blocks back to back.
class ChartWriterSections : public testing::TestWithParam<uint32_t> {};

TEST_P(ChartWriterSections, FollowEachOtherInFileOrder) {
  const uint32_t version = GetParam();
  // Lengths and byte values differ between the spans, so a swapped or shifted span cannot match.
  const Bytes lead1 = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5}, lead2 = {0xB1, 0xB2, 0xB3};
  const Bytes trailer1 = {0xC1, 0xC2}, trailer2 = {0xD1, 0xD2, 0xD3, 0xD4};
  ChartBuilder builder(version);
  // 20 x 10 pixels in 10 x 10 tiles give two tiles. No pixels are set, so each should inflate to
  // 100 zeros.
  builder.SetGeometry(20, 10, 10, 10)
      .SetLeadSpans(lead1, lead2)
      .SetTrailerSpans(trailer1, trailer2);
  const Bytes chart = builder.Build();

  const size_t index = SDK_HEADER_SIZE + lead1.size() + lead2.size();
  EXPECT_EQ(Slice(chart, SDK_HEADER_SIZE, lead1.size()), lead1);
  EXPECT_EQ(Slice(chart, SDK_HEADER_SIZE + lead1.size(), lead2.size()), lead2);
  // Two index entries of 8 bytes lie before the table. With 8 bytes of lead spans, the trailer
  // spans start 24 bytes past the header in version 3 and 32 bytes past it in version 4.
  const size_t checksums = index + 2 * 8;
  const size_t trailers = checksums + (version >= 4 ? 2 * 4 : 0);
  EXPECT_EQ(Slice(chart, trailers, trailer1.size()), trailer1);
  EXPECT_EQ(Slice(chart, trailers + trailer1.size(), trailer2.size()), trailer2);

  // Carries the expected offset from block to block, so a gap or an overlap fails at the tile
  // where it starts. After the loop it must equal the file size.
  size_t next = trailers + trailer1.size() + trailer2.size();
  for (uint32_t n = 0; n < 2; ++n) {
    const TileIndexEntry entry = EntryAt(chart, index, n);
    EXPECT_EQ(entry.blockOffset, next) << "tile " << n;
    EXPECT_EQ(Inflate(Restore(StoredBlock(chart, entry))), Bytes(100, 0)) << "tile " << n;
    next += entry.blockLength;
  }
  EXPECT_EQ(chart.size(), next);

  // The layout is checked twice, as the builder states it and as it is read back from the bytes,
  // and the two must agree.
  const ChartLayout layout = builder.Layout();
  EXPECT_EQ(layout.tileIndexOffset, index);
  EXPECT_EQ(layout.checksumOffset, version >= 4 ? checksums : 0);
  EXPECT_EQ(layout.tileCount, 2u);
  EXPECT_EQ(layout.fileSize, chart.size());
  const std::optional<ChartLayout> described = ReadChartLayout(chart);
  // Stops here when no layout could be read, since the lines below dereference it.
  ASSERT_TRUE(described);
  EXPECT_EQ(described->tileIndexOffset, layout.tileIndexOffset);
  EXPECT_EQ(described->checksumOffset, layout.checksumOffset);
  ASSERT_EQ(described->tiles.size(), 2u);
  for (uint32_t n = 0; n < 2; ++n) {
    EXPECT_EQ(described->tiles[n].blockOffset, layout.tiles[n].blockOffset);
    EXPECT_EQ(described->tiles[n].blockLength, layout.tiles[n].blockLength);
  }
}

// 3 and 4 lie on either side of the version where the checksum table begins.
INSTANTIATE_TEST_SUITE_P(Versions, ChartWriterSections, testing::Values(1u, 3u, 4u, 11u));

TEST(ChartWriterBlocks, ComplementsEveryThirtySecondByte) {
  // Covers no byte at all, byte 0 alone, a block whose last byte is at 32, and one with a third
  // complemented byte at 64.
  for (const size_t length : {size_t{0}, size_t{20}, size_t{33}, size_t{65}}) {
    Bytes block(length, 0x5A);
    ComplementBlock(block);
    for (size_t p = 0; p < length; ++p) {
      // 0xFF - 0x5A is 0xA5.
      EXPECT_EQ(block[p], p % 32 == 0 ? 0xA5 : 0x5A) << "length " << length << " byte " << p;
    }
  }
}

TEST(ChartWriterBlocks, StreamsAreStoredAsGivenWithTheirChecksums) {
  Bytes stream(33);
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i + 1);
  stream[0] = 0x00;   // stored as 0xFF: adds 0
  stream[32] = 0x10;  // adds 0x10
  ChartBuilder builder(4);
  // Three kinds of stream: an empty one, whose block has length 0 and checksum 0, one of 33 bytes
  // that reaches the second summed position, and a single byte. None needs to be valid zlib data,
  // because given streams are stored without being inflated.
  builder.SetGrid(3, 1).SetTileStream(0, {}).SetTileStream(1, stream).SetTileStream(2, {0xC8});
  const Bytes chart = builder.Build();
  const ChartLayout layout = builder.Layout();

  const Bytes expected[] = {{}, stream, {0xC8}};
  const uint32_t expectedSums[] = {0, 0x10, 0xC8};
  for (uint32_t n = 0; n < 3; ++n) {
    const Bytes stored = StoredBlock(chart, EntryAt(chart, layout.tileIndexOffset, n));
    uint32_t sum = 0;
    EXPECT_EQ(Restore(stored, &sum), expected[n]) << "tile " << n;
    EXPECT_EQ(sum, expectedSums[n]) << "tile " << n;
    EXPECT_EQ(ReadWord(chart, layout.checksumOffset + 4 * n), expectedSums[n]) << "tile " << n;
    // Takes the stored form, not the restored one, and must still arrive at the sum of the
    // restored bytes.
    EXPECT_EQ(StoredBlockChecksum(stored), expectedSums[n]) << "tile " << n;
  }
  const Bytes stored = StoredBlock(chart, EntryAt(chart, layout.tileIndexOffset, 1));
  // Of these three bytes only those at 0 and 32 are complemented: 0x00 became 0xFF and 0x10 became
  // 0xEF, while the 2 between them stayed.
  EXPECT_EQ(stored[0], 0xFF);
  EXPECT_EQ(stored[1], 2);
  EXPECT_EQ(stored[32], 0xEF);
}

// A 7 x 5 image in 3 x 3 tiles: a 3 x 2 grid whose last column and row
// reach beyond the image.
TEST(ChartWriterTiles, ImageIsCutIntoBottomUpTilesNumberedFromTheBottomRow) {
  constexpr uint32_t width = 7, height = 5, tile = 3;
  std::vector<uint8_t> image(width * height);
  // Pixels count from 1 to 35, so each is unique and none can be mistaken for the fill value 0xEE,
  // which is 238.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i + 1);
  ChartBuilder builder;
  builder.SetGeometry(width, height, tile, tile).SetImage(image, 0xEE);
  const Bytes chart = builder.Build();
  ASSERT_EQ(ReadWord(chart, 0x1CC), 3u);
  ASSERT_EQ(ReadWord(chart, 0x1D0), 2u);

  for (uint32_t n = 0; n < 6; ++n) {
    // Tile 0 is the left tile of the bottom row and tile 3 the left tile of the top row. Tile 4
    // gives column 1, row 0 from the top.
    const uint32_t column = n % 3, rowFromTop = 1 - n / 3;
    // The index starts directly after the header because this chart has no lead spans.
    const Bytes pixels = Inflate(Restore(StoredBlock(chart, EntryAt(chart, SDK_HEADER_SIZE, n))));
    ASSERT_EQ(pixels.size(), size_t{tile * tile}) << "tile " << n;
    for (uint32_t y = 0; y < tile; ++y) {
      for (uint32_t x = 0; x < tile; ++x) {
        const uint32_t imageX = column * tile + x, imageY = rowFromTop * tile + y;
        const uint8_t expected =
            imageX < width && imageY < height ? image[imageY * width + imageX] : 0xEE;
        // Rows inside a tile are stored bottom first. In tile 2 the top left pixel is image column
        // 6, row 3, value 28, and is found at (3 - 1 - 0) * 3 + 0 = 6; the pixel to its right lies
        // past the image and holds the fill.
        EXPECT_EQ(pixels[(tile - 1 - y) * tile + x], expected)
            << "tile " << n << " x " << x << " y from top " << y;
      }
    }
  }
}

TEST(ChartWriterTiles, TilePixelsGoToTheirTileNumberAndOthersAreZero) {
  ChartBuilder builder;
  // 9 x 4 pixels in 3 x 2 tiles make a grid of 3 by 2. The tile is named by column and row from
  // the top, and its pixels are given top row first.
  builder.SetGeometry(9, 4, 3, 2).SetTilePixels(2, 0, {1, 2, 3, 4, 5, 6});
  const Bytes chart = builder.Build();
  for (uint32_t n = 0; n < 6; ++n) {
    const Bytes pixels = Inflate(Restore(StoredBlock(chart, EntryAt(chart, SDK_HEADER_SIZE, n))));
    // Column 2 of the top row is the last tile; its bottom row comes first.
    const Bytes expected = n == 5 ? Bytes{4, 5, 6, 1, 2, 3} : Bytes(6, 0);
    EXPECT_EQ(pixels, expected) << "tile " << n;
  }
  // Each call is just out of range: column 3 of columns 0 to 2, 5 pixels for a tile of 6, and tile
  // 6 of tiles 0 to 5.
  EXPECT_THROW(builder.SetTilePixels(3, 0, Bytes(6)), host::Error);
  EXPECT_THROW(builder.SetTilePixels(0, 0, Bytes(5)), host::Error);
  EXPECT_THROW(builder.SetTileStream(6, {}), host::Error);
}

// x is the longitude plus 180 and y is 90 minus the latitude, so both count up from zero. Each is
// split into whole degrees, minutes and seconds and a fraction in units of 2^-32 second: 225/65536
// second is 225 * 65536 = 14745600 units. A fraction that rounds up to a full second has to carry
// through seconds and minutes into degrees.
TEST(ChartWriterCorner, SplitsDegreesIntoStoredWords) {
  struct Case {
    double latitude, longitude;
    CornerRecord expected;
  };
  const Case cases[] = {
      // 74.875 = 74 52' 30", 49.875 = 49 52' 30"
      {40.125, -105.125, {74, 52, 30, 0, 49, 52, 30, 0, 11, 12}},
      {45.0, -120.0, {60, 0, 0, 0, 45, 0, 0, 0, 11, 12}},
      // y = 2^-20 degree = 225/65536 second exactly
      {90.0 - 0x1p-20, 0.0, {180, 0, 0, 0, 0, 0, 0, 14745600, 11, 12}},
      // y = 11 - 2^-46: the fraction rounds to a whole second, carried up
      {79.0 + 0x1p-46, 0.0, {180, 0, 0, 0, 11, 0, 0, 0, 11, 12}},
  };
  for (const Case &c : cases) {
    const CornerRecord got = CornerFromDegrees(c.latitude, c.longitude, 11, 12);
    // An exact comparison with no tolerance, which works because the record is nothing but ten
    // words.
    EXPECT_EQ(std::memcmp(&got, &c.expected, sizeof got), 0)
        << c.latitude << ", " << c.longitude << ": got x " << got.xDegrees << " " << got.xMinutes
        << " " << got.xSeconds << " " << got.xFraction << ", y " << got.yDegrees << " "
        << got.yMinutes << " " << got.ySeconds << " " << got.yFraction;
  }
}

// A sound chart of two tiles, rebuilt for each test, from which the tests make damaged copies.
// Version 5 gives it a checksum table. Tile 1 holds the bytes 0 to 39 as its stream, so its
// checksum is 0 + 32 = 32.
class ChartWriterDamage : public testing::Test {
 protected:
  void SetUp() override {
    Bytes stream(40);
    for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i);
    builder.SetGeometry(4, 2, 2, 2).SetLeadSpans({1, 2}, {3}).SetTileStream(1, stream);
    chart = builder.Build();
    layout = builder.Layout();
  }
  // Uses the layout of the undamaged chart, so it suits only damage that leaves the table where it
  // was.
  uint32_t StoredSum(const Bytes &bytes, uint32_t n) const {
    return ReadWord(bytes, layout.checksumOffset + 4 * n);
  }
  // Reads the index entry from the bytes passed in and adds up the block again, without looking at
  // the stored checksum.
  uint32_t ActualSum(const Bytes &bytes, uint32_t n) const {
    uint32_t sum = 0;
    Restore(StoredBlock(bytes, EntryAt(bytes, layout.tileIndexOffset, n)), &sum);
    return sum;
  }

  ChartBuilder builder{5};
  Bytes chart;
  ChartLayout layout;
};

TEST_F(ChartWriterDamage, CutKeepsTheFirstBytes) {
  EXPECT_EQ(CutAt(chart, 100), Slice(chart, 0, 100));
  // A cut past the end returns the whole chart and adds no bytes.
  EXPECT_EQ(CutAt(chart, chart.size() + 5), chart);
}

TEST_F(ChartWriterDamage, WrongChecksumChangesOnlyThatTablesWord) {
  const Bytes damaged = WithWrongChecksum(chart, 1);
  EXPECT_EQ(DifferingBytes(damaged, chart), 1u);
  EXPECT_NE(StoredSum(damaged, 1), ActualSum(damaged, 1));
  EXPECT_EQ(StoredSum(damaged, 0), ActualSum(damaged, 0));
  // Version 3 has no checksum table, so there is no word to change and the call must refuse.
  EXPECT_THROW(WithWrongChecksum(ChartBuilder(3).SetGrid(1, 1).Build(), 0), host::Error);
}

TEST_F(ChartWriterDamage, DamagedBlockMissesTheChecksumOnlyAtMultiplesOf32) {
  // 0 and 32 are summed positions, 5 and 39 are not, and 39 is also the last byte of the block.
  for (const uint32_t offset : {0u, 5u, 32u, 39u}) {
    const Bytes damaged = WithDamagedBlock(chart, 1, offset);
    EXPECT_EQ(DifferingBytes(damaged, chart), 1u) << offset;
    EXPECT_EQ(damaged[layout.tiles[1].blockOffset + offset],
              static_cast<uint8_t>(~chart[layout.tiles[1].blockOffset + offset]));
    // At offset 32 the restored byte goes from 32 to 223, so the sum no longer matches. At offset
    // 5 the block changes but its checksum still holds.
    EXPECT_EQ(StoredSum(damaged, 1) == ActualSum(damaged, 1), offset % 32 != 0) << offset;
  }
  EXPECT_THROW(WithDamagedBlock(chart, 1, 40), host::Error);
}

TEST_F(ChartWriterDamage, BlockPastEndPointsBeyondTheLastByte) {
  const Bytes damaged = WithBlockPastEnd(chart, 1);
  const TileIndexEntry entry = EntryAt(damaged, layout.tileIndexOffset, 1);
  // The length stays and at most the four bytes of the offset word change, so the offset alone
  // puts the block outside the file.
  EXPECT_GE(entry.blockOffset, damaged.size());
  EXPECT_EQ(entry.blockLength, layout.tiles[1].blockLength);
  EXPECT_LE(DifferingBytes(damaged, chart), 4u);
}

TEST_F(ChartWriterDamage, LeadSpanPastEndMovesTheIndexBeyondTheLastByte) {
  const Bytes damaged = WithLeadSpanPastEnd(chart);
  // The index is located from the two lead span lengths. They are added in 64 bits, since a 32-bit
  // sum of a huge length could wrap back into the file.
  const uint64_t index =
      SDK_HEADER_SIZE + uint64_t{ReadWord(damaged, 0xA5C)} + ReadWord(damaged, 0xA68);
  EXPECT_GT(index, damaged.size());
  // The second length keeps its value, so the first one alone moves the index.
  EXPECT_EQ(ReadWord(damaged, 0xA68), 1u);
}

TEST(ChartWriterOddCharts, RefusedValuesAreWrittenAsGiven) {
  struct Case {
    uint32_t version, fileKind;
    bool checksumTable;
  };
  // The table depends only on the version being at least 4, compared as unsigned: 0 has none,
  // while 12 and 0xFFFFFFFF do. The file kind has no say in it.
  for (const Case c :
       {Case{0, 3, false}, Case{12, 3, true}, Case{0xFFFFFFFF, 3, true}, Case{10, 2, true}}) {
    ChartBuilder builder(c.version);
    builder.Header().fileKind = c.fileKind;
    const Bytes chart = builder.SetGrid(2, 1).Build();
    EXPECT_EQ(ReadWord(chart, 0x004), c.fileKind);
    EXPECT_EQ(ReadWord(chart, 0x008), c.version);
    // 16 is the size of the two index entries that lie before the table.
    EXPECT_EQ(builder.Layout().checksumOffset, c.checksumTable ? SDK_HEADER_SIZE + 16u : 0u)
        << c.version;
  }
}

TEST(ChartWriterOddCharts, EmptyGridIsHeaderSpansAndNothingElse) {
  const Bytes chart = ChartBuilder(11).SetLeadSpans({1}, {}).SetTrailerSpans({}, {2, 3}).Build();
  EXPECT_EQ(chart.size(), size_t{SDK_HEADER_SIZE} + 3);
  const std::optional<ChartLayout> layout = ReadChartLayout(chart);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->tileCount, 0u);
  // With no tiles the index and the table are both empty, but the table still has an offset, one
  // lead byte past the header. A non-zero offset therefore does not mean that there are checksums
  // to read.
  EXPECT_EQ(layout->checksumOffset, SDK_HEADER_SIZE + 1u);
}

// Grids whose tile count, or 20 bytes a tile, does not fit 32 bits are
// written as header and lead spans only, without sizing anything from them.
TEST(ChartWriterOddCharts, GridTooLargeToIndexWritesOnlyHeaderAndLeadSpans) {
  struct Case {
    uint32_t across, down;
    bool fits;
  };
  // 214748364 * 20 is 4294967280, which still fits 32 bits; one tile more gives 4294967300, which
  // does not. 0x10000 * 0x10000 is 2^32 and would wrap to 0, so the product must not be taken in
  // 32 bits.
  for (const Case c : {Case{214748364, 1, true}, Case{214748365, 1, false},
                       Case{0x10000, 0x10000, false}, Case{0xFFFFFFFF, 2, false}}) {
    EXPECT_EQ(GridFitsIndex(c.across, c.down), c.fits) << c.across << " x " << c.down;
    // The grid that fits is not built, as its index alone would take about 1.7 GB.
    if (c.fits) continue;
    ChartBuilder builder;
    builder.SetGrid(c.across, c.down).SetLeadSpans({7, 7}, {}).SetTrailerSpans({9}, {});
    const Bytes chart = builder.Build();
    // The 2 are the lead bytes; the trailer span is left out.
    EXPECT_EQ(chart.size(), SDK_HEADER_SIZE + 2u);
    EXPECT_EQ(ReadWord(chart, 0x1CC), c.across);
    EXPECT_EQ(ReadWord(chart, 0x1D0), c.down);
    EXPECT_FALSE(ReadChartLayout(chart));
  }
  const Bytes headerOnly = ChartBuilder().SetGrid(2, 2).SetHeaderOnly().Build();
  EXPECT_EQ(headerOnly.size(), size_t{SDK_HEADER_SIZE});
  EXPECT_FALSE(ReadChartLayout(headerOnly));  // index cut short
  // One byte less than a header is refused as well.
  EXPECT_FALSE(ReadChartLayout(Bytes(SDK_HEADER_SIZE - 1)));
}

TEST(ChartWriterFiles, WriteFileStoresTheBytes) {
  const Bytes chart = ChartBuilder().SetGrid(1, 1).Build();
  const std::string path = tilechart::test::scratchPath("writer_file.chart");
  ASSERT_TRUE(WriteFile(path, chart));
  std::ifstream file(path, std::ios::binary);
  // Braces are needed: with round brackets this would declare a function named read.
  const Bytes read{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_EQ(read, chart);
  // A missing folder is reported by the return value and not by an exception.
  EXPECT_FALSE(WriteFile(tilechart::test::scratchPath("no-such-folder/x.chart"), chart));
}

}  // namespace
}  // namespace tilechart::writer
