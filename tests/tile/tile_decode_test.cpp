// DecodeTile: every tile of a written chart comes back as a bitmap block
// with the right header, the tile palette and the source pixels, bottom row
// first; every damaged or oversized stream is reported, and the block
// always goes to the host, who frees it.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/module_state.h"
#include "module_session.h"
#include "test_charts.h"
#include "writer/chart_writer.h"

namespace {

using tilechart::writer::Bytes;
using tilechart::writer::ChartBuilder;

// Owns copies of the block's three parts, so a test can still examine them after the block has
// been freed.
struct Bitmap {
  BITMAPINFOHEADER header{};
  std::vector<uint8_t> palette;  // 1024 bytes
  std::vector<uint8_t> pixels;   // the whole pixel area, 64471 bytes
};

// Copies a delivered block out, then frees it as a host does.
Bitmap TakeBitmap(HGLOBAL block) {
  Bitmap bitmap;
  const auto *bytes = static_cast<const uint8_t *>(GlobalLock(block));
  EXPECT_NE(bytes, nullptr);
  if (bytes != nullptr) {
    std::memcpy(&bitmap.header, bytes, sizeof bitmap.header);
    // The 40-byte header is followed by 256 colours of 4 bytes, which puts the pixels at 40 + 1024
    // = 1064. The whole pixel room is copied whatever the tile size, so the block must hold at
    // least 1064 + SDK_PIXEL_ROOM bytes.
    bitmap.palette.assign(bytes + 40, bytes + 1064);
    bitmap.pixels.assign(bytes + 1064, bytes + 1064 + SDK_PIXEL_ROOM);
    GlobalUnlock(block);
  }
  // GlobalFree returns null on success, so this also catches a handle that is not a valid block.
  EXPECT_EQ(GlobalFree(block), nullptr);
  return bitmap;
}

// The tile at (column, row) of `image`, bottom row first, as a bitmap holds it.
std::vector<uint8_t> BottomUpTile(const std::vector<uint8_t> &image, uint32_t imageWidth,
                                  uint32_t imageHeight, uint32_t tileWidth, uint32_t tileHeight,
                                  uint32_t column, uint32_t row) {
  std::vector<uint8_t> tile;
  // The decrement sits in the condition because y is unsigned: it runs from tileHeight - 1 down to
  // 0 and stops without a wrapped value reaching the body.
  for (uint32_t y = tileHeight; y-- > 0;) {
    for (uint32_t x = 0; x < tileWidth; ++x) {
      const uint32_t ix = column * tileWidth + x, iy = row * tileHeight + y;
      // Positions past the image edge are expected as 0. For a 50 by 30 image in 16 by 16 tiles,
      // column 3 starts at x = 48, so only its first 2 pixels per line come from the image and 14
      // are zero.
      tile.push_back(ix < imageWidth && iy < imageHeight ? image[size_t{iy} * imageWidth + ix] : 0);
    }
  }
  return tile;
}

class TileDecode : public tilechart::test::ModuleSession {
 protected:
  // Writes the bytes to a file and opens it. A failed open is recorded without stopping the test,
  // so the handle can come back null; otherwise the caller must pass it to CloseChart.
  ChartHandle *OpenBytes(const Bytes &chart, const std::string &suffix = "") {
    ChartHandle *handle = nullptr;
    EXPECT_EQ(Open(WriteChart(chart, suffix), &handle), SDK_OK);
    return handle;
  }

  // ReadTile then DecodeTile; the block variable as DecodeTile left it.
  ResultCode ReadAndDecode(ChartHandle *handle, int32_t n, HGLOBAL *block,
                           ResultCode expectedRead = SDK_OK) {
    uint32_t length = 0;
    EXPECT_EQ(tilechart::GetTileLength(handle, n, &length), SDK_OK);
    buffer_.assign(length, 0);
    // The decode goes ahead even when the read reports an error, which lets a test pass the
    // expected read failure and still look at what DecodeTile makes of the buffer.
    EXPECT_EQ(tilechart::ReadTile(handle, n, buffer_.data()), expectedRead);
    return tilechart::DecodeTile(handle, n, buffer_.data(), block);
  }

  // Holds the tile bytes of the latest ReadAndDecode call. DecodeTile changes them in place, so a
  // test that decodes again without reading starts from the altered bytes.
  Bytes buffer_;
};

// One chart to build and read back; level is the zlib compression level given to the builder.
struct RoundTrip {
  uint32_t version, imageWidth, imageHeight, tileWidth, tileHeight;
  int level;
};

class TileRoundTrip : public TileDecode, public ::testing::WithParamInterface<RoundTrip> {};

// Builds a chart from a known image, then goes through the tiles by column and row, turning each
// position into an index before reading and decoding it. An error in numbering, reading or
// decoding therefore shows up as the wrong pixels for that position.
TEST_P(TileRoundTrip, GivesBackTheSourcePixels) {
  const RoundTrip c = GetParam();
  const std::vector<uint8_t> image = tilechart::test::PatternImage(c.imageWidth, c.imageHeight);
  ChartBuilder builder(c.version);
  builder.SetGeometry(c.imageWidth, c.imageHeight, c.tileWidth, c.tileHeight);
  builder.SetTilePalette(tilechart::test::DistinctPalette());
  builder.SetCompressionLevel(c.level);
  builder.SetImage(image);
  ChartHandle *handle = OpenBytes(builder.Build());
  ASSERT_NE(handle, nullptr);

  const uint32_t across = handle->header.tilesAcross, down = handle->header.tilesDown;
  for (uint32_t row = 0; row < down; ++row) {
    for (uint32_t column = 0; column < across; ++column) {
      int32_t n = -1;
      ASSERT_EQ(tilechart::GetTileNumber(handle, static_cast<int32_t>(column),
                                         static_cast<int32_t>(row), &n),
                SDK_OK);
      HGLOBAL block = nullptr;
      ASSERT_EQ(ReadAndDecode(handle, n, &block), SDK_OK) << column << "," << row;
      ASSERT_NE(block, nullptr);
      const Bitmap bitmap = TakeBitmap(block);

      EXPECT_EQ(bitmap.header.biSize, 40u);
      EXPECT_EQ(bitmap.header.biWidth, static_cast<LONG>(c.tileWidth));
      EXPECT_EQ(bitmap.header.biHeight, static_cast<LONG>(c.tileHeight));
      EXPECT_EQ(bitmap.header.biPlanes, 1);
      EXPECT_EQ(bitmap.header.biBitCount, 8);
      EXPECT_EQ(bitmap.header.biCompression, 0u);
      // Lines are packed with no padding between them: a 33 by 200 tile counts 6600 bytes, and
      // BottomUpTile lays out its expected pixels the same way.
      EXPECT_EQ(bitmap.header.biSizeImage, c.tileWidth * c.tileHeight);
      EXPECT_EQ(bitmap.header.biXPelsPerMeter, 0);
      EXPECT_EQ(bitmap.header.biYPelsPerMeter, 0);
      EXPECT_EQ(bitmap.header.biClrUsed, 256u);
      EXPECT_EQ(bitmap.header.biClrImportant, 256u);
      EXPECT_EQ(std::memcmp(bitmap.palette.data(), builder.Header().tilePalette, 1024), 0);

      const std::vector<uint8_t> expected =
          BottomUpTile(image, c.imageWidth, c.imageHeight, c.tileWidth, c.tileHeight, column, row);
      // Only the tile's own width times height bytes are compared; the rest of the pixel room is
      // left unchecked.
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), bitmap.pixels.begin()))
          << "tile " << column << "," << row;
    }
  }
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
}

// The sizes mix exact fits with partly filled edge tiles. 160 by 160 is a single full tile, 253 by
// 254 needs 64262 of the 64471 bytes of room, and 401 lines in tiles of 200 leave one image line
// for the last row. Level 0 stores the data uncompressed.
INSTANTIATE_TEST_SUITE_P(
    Charts, TileRoundTrip,
    ::testing::Values(RoundTrip{1, 50, 30, 16, 16, 6}, RoundTrip{3, 100, 70, 32, 24, 9},
                      RoundTrip{4, 160, 160, 160, 160, 1}, RoundTrip{7, 300, 260, 253, 254, 6},
                      RoundTrip{10, 256, 240, 256, 240, 0}, RoundTrip{11, 77, 401, 33, 200, 9}));

// A zlib stream that needs a preset dictionary, which a tile never has.
Bytes PresetDictionaryStream() {
  const Bytes data(500, 7);
  z_stream z{};
  deflateInit(&z, 6);
  const Bytes dictionary(64, 7);
  // The dictionary has to be set after deflateInit and before the first deflate call; zlib then
  // marks the stream header, and inflate stops to ask for the dictionary before giving any output.
  deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size()));
  // 1024 bytes are ample for 500 input bytes, so the single Z_FINISH call below completes the
  // stream.
  Bytes out(1024);
  z.next_in = const_cast<Bytef *>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The name doubles as the test's suffix, so it must be unique and made of letters and digits only;
// the test body also uses it to pick out ShortStream.
struct StreamCase {
  const char *name;
  Bytes stream;
  ResultCode result;
};
// Named in test listings; printing the raw bytes would read the padding.
void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

std::vector<StreamCase> StreamCases() {
  using tilechart::writer::Compress;
  // 25600 bytes is exactly one 160 by 160 tile.
  const Bytes full(25600, 0x21);
  Bytes withTrailer = Compress(full, 6);
  withTrailer.insert(withTrailer.end(), {1, 2, 3, 4, 5, 6, 7});
  Bytes badCheck = Compress(full, 6);
  // The last byte belongs to the Adler-32 check at the end of a zlib stream, so flipping one bit
  // leaves the compressed data intact and only the final check fails.
  badCheck.back() ^= 0x01;
  Bytes cut = Compress(full, 6);
  // Removes the 4 check bytes and the last byte of compressed data, so inflate runs out of input
  // before the end of the stream.
  cut.resize(cut.size() - 5);
  // The limit is the pixel room, not the tile size: SDK_PIXEL_ROOM bytes are accepted although the
  // tile needs only 25600, and one byte more is refused. Too few pixels and bytes after the end of
  // the stream are both accepted.
  return {
      {"Full", Compress(full, 6), SDK_OK},
      {"ShortStream", Compress(Bytes(100, 3), 9), SDK_OK},
      {"ExactlyTheRoom", Compress(Bytes(SDK_PIXEL_ROOM, 5), 6), SDK_OK},
      {"OneByteMoreThanTheRoom", Compress(Bytes(SDK_PIXEL_ROOM + 1, 5), 6), SDK_ERR_DATA},
      {"StoredBlocks", Compress(full, 0), SDK_OK},
      {"TrailingBytes", withTrailer, SDK_OK},
      {"BadAdler", badCheck, SDK_ERR_DATA},
      {"CutShort", cut, SDK_ERR_DATA},
      {"PresetDictionary", PresetDictionaryStream(), SDK_ERR_DATA},
      {"Empty", {}, SDK_ERR_DATA},
      {"NotZlib", Bytes(300, 0x55), SDK_ERR_DATA},
  };
}

class TileStream : public TileDecode, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(TileStream, ResultAndBlockDelivered) {
  const StreamCase &c = GetParam();
  ChartHandle *handle = OpenBytes(tilechart::test::OneTileChart(c.stream));
  HGLOBAL block = nullptr;
  EXPECT_EQ(ReadAndDecode(handle, 0, &block), c.result);
  // This must hold for the failing streams too; the header and palette checks that follow also run
  // for them, so both have to be filled in even when inflating fails.
  ASSERT_NE(block, nullptr) << "the block goes to the host whatever the result";
  const Bitmap bitmap = TakeBitmap(block);
  EXPECT_EQ(bitmap.header.biSizeImage, 25600u);
  EXPECT_EQ(std::memcmp(bitmap.palette.data(), tilechart::test::DistinctPalette().data(), 1024), 0);
  // Only the 100 bytes the stream supplies are compared; nothing is asserted about the pixels
  // after them.
  if (std::string(c.name) == "ShortStream") {
    EXPECT_EQ(std::vector<uint8_t>(bitmap.pixels.begin(), bitmap.pixels.begin() + 100),
              Bytes(100, 3));
  }
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
}

INSTANTIATE_TEST_SUITE_P(Streams, TileStream, ::testing::ValuesIn(StreamCases()),
                         [](const ::testing::TestParamInfo<StreamCase> &row) {
                           return std::string(row.param.name);
                         });

TEST_F(TileDecode, ChecksumMismatchStillDecodes) {
  const Bytes chart =
      tilechart::test::OneTileChart(tilechart::writer::Compress(Bytes(25600, 9), 6));
  ChartHandle *handle = OpenBytes(tilechart::writer::WithWrongChecksum(chart, 0));
  HGLOBAL block = nullptr;
  // ReadTile reports the bad checksum but still fills the buffer, and DecodeTile does not repeat
  // the check, so the host can choose to show the tile anyway.
  EXPECT_EQ(ReadAndDecode(handle, 0, &block, SDK_ERR_DATA), SDK_OK);
  // Index 25599 is the last pixel of the 160 by 160 tile, so the stream was inflated to its end.
  EXPECT_EQ(TakeBitmap(block).pixels[25599], 9);
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
}

// DecodeTile converts the buffer in place, and applying the conversion twice undoes it. The first
// call turns transit form into a plain stream, the second turns it back and finds no valid stream,
// and the third succeeds again.
TEST_F(TileDecode, SecondDecodeOfOneBufferPutsItBackInTransitForm) {
  ChartHandle *handle =
      OpenBytes(tilechart::test::OneTileChart(tilechart::writer::Compress(Bytes(25600, 9), 6)));
  HGLOBAL block = nullptr;
  ASSERT_EQ(ReadAndDecode(handle, 0, &block), SDK_OK);
  TakeBitmap(block);
  // Taken after the first decode, so it holds the converted bytes; the third decode must arrive at
  // the same ones.
  const Bytes plain = buffer_;
  ASSERT_EQ(tilechart::DecodeTile(handle, 0, buffer_.data(), &block), SDK_ERR_DATA);
  // The failed decode delivered a block as well, and it has to be freed before the next call
  // overwrites the variable.
  TakeBitmap(block);
  // The buffer is back in transit form: one more decode finds the stream.
  ASSERT_EQ(tilechart::DecodeTile(handle, 0, buffer_.data(), &block), SDK_OK);
  TakeBitmap(block);
  EXPECT_EQ(buffer_, plain);
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
}

// A 90 by 70 image in 40 by 30 tiles makes a 3 by 3 grid. The bottom left tile holds only 10 image
// lines and the top right one only 10 image columns, yet both headers must give the full tile
// size.
TEST_F(TileDecode, CornerTilesShareHeaderAndColourTable) {
  ChartBuilder builder(8);
  builder.SetGeometry(90, 70, 40, 30);
  builder.SetTilePalette(tilechart::test::DistinctPalette());
  builder.SetImage(tilechart::test::PatternImage(90, 70));
  ChartHandle *handle = OpenBytes(builder.Build());
  int32_t bottomLeft = -1, topRight = -1;
  ASSERT_EQ(tilechart::GetTileNumber(handle, 0, 2, &bottomLeft), SDK_OK);
  ASSERT_EQ(tilechart::GetTileNumber(handle, 2, 0, &topRight), SDK_OK);
  HGLOBAL a = nullptr, b = nullptr;
  ASSERT_EQ(ReadAndDecode(handle, bottomLeft, &a), SDK_OK);
  // The first block is still held during this decode, so each call has to deliver a block of its
  // own.
  ASSERT_EQ(ReadAndDecode(handle, topRight, &b), SDK_OK);
  const Bitmap first = TakeBitmap(a), second = TakeBitmap(b);
  EXPECT_EQ(std::memcmp(&first.header, &second.header, sizeof first.header), 0);
  EXPECT_EQ(first.palette, second.palette);
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
}

#if defined(TILECHART_HAVE_INSTRUMENT)
TEST_F(TileDecode, AllocationAndLockFailuresReportMemory) {
  ChartHandle *handle =
      OpenBytes(tilechart::test::OneTileChart(tilechart::writer::Compress(Bytes(10, 1), 6)));
  // nth says which allocation or lock call fails, counting from 1; delivered says whether the host
  // should still receive a block.
  struct Case {
    bool lock;
    unsigned nth;
    bool delivered;
  };
  // Allocation of the bitmap block; lock of the bitmap block; lock of the
  // scratch block.
  for (const Case c : {Case{false, 1, false}, Case{true, 1, true}, Case{true, 2, true}}) {
    uint32_t length = 0;
    ASSERT_EQ(tilechart::GetTileLength(handle, 0, &length), SDK_OK);
    Bytes buffer(length);
    ASSERT_EQ(tilechart::ReadTile(handle, 0, buffer.data()), SDK_OK);
    // The fault is armed only after the read has finished, so it strikes inside DecodeTile and not
    // in ReadTile.
    if (c.lock) {
      tcplat_fail_lock_at(c.nth);
    } else {
      tcplat_fail_alloc_at(c.nth);
    }
    // A non-null marker instead of null: when the allocation fails, DecodeTile must clear the
    // variable itself, or the check on delivered below would see 0x99 and fail.
    HGLOBAL block = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(0x99));
    EXPECT_EQ(tilechart::DecodeTile(handle, 0, buffer.data(), &block), SDK_ERR_MEMORY);
    // Clears the fault before the block is examined and freed, and before the next case reads the
    // tile again.
    tcplat_reset_faults();
    EXPECT_EQ(block != nullptr, c.delivered);
    if (block != nullptr) {
      EXPECT_EQ(tcplat_lock_count(block), 0) << "delivered unlocked";
      EXPECT_EQ(GlobalFree(block), nullptr);
    }
  }
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
}

TEST_F(TileDecode, ScratchBlockIsUnlockedBetweenDecodes) {
  ChartHandle *handle =
      OpenBytes(tilechart::test::OneTileChart(tilechart::writer::Compress(Bytes(10, 1), 6)));
  HGLOBAL block = nullptr;
  ASSERT_EQ(ReadAndDecode(handle, 0, &block), SDK_OK);
  TakeBitmap(block);
  // The scratch block outlives the decode, so a lock left on it would still be counted here.
  EXPECT_EQ(tcplat_lock_count(tilechart::ScratchBlock()), 0);
  EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK);
}
#endif

}  // namespace
