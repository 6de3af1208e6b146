// The banded PNG encoder: files decoded by libpng give back the rows and
// palette exactly, whatever the band size, level (ISA-L's flushed bands at
// 1 to 3, libdeflate's walked ones at 0 and 4 to 12) and thread count; the
// deflate walker agrees with zlib's own inflater about where streams end;
// and a failing sink or a misuse stops the encoder cleanly.
#include "image/png_band_encoder.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/deflate_stream_end.h"

namespace {

using tilechart::image::DeflateStreamEnd;
using tilechart::image::FindDeflateStreamEnd;
using tilechart::image::ImageError;
using tilechart::image::PalettePngEncoder;
using tilechart::image::PngEncoding;
using tilechart::image::RgbPalette;

enum class Content { kFlat, kChart, kNoise };

// Flat areas with lines and speckle (as charts are), one value throughout,
// or noise that no compressor can shrink (stored blocks).
std::vector<uint8_t> MakeRows(Content content, uint32_t width, uint32_t height) {
  std::vector<uint8_t> rows(size_t{width} * height);
  uint32_t state = 0x9E3779B9u;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      uint8_t value = 7;
      if (content == Content::kNoise) {
        value = static_cast<uint8_t>(state);
      } else if (content == Content::kChart) {
        value = static_cast<uint8_t>(y > (x * 3) % 97 + 40 ? 200 : 202);
        if (x % 50 == 0 || y % 40 == 0) value = 2;
        if (state % 61 == 0) value = static_cast<uint8_t>(state >> 8);
      }
      rows[size_t{y} * width + x] = value;
    }
  }
  return rows;
}

RgbPalette TestPalette() {
  RgbPalette palette{};
  for (size_t i = 0; i < palette.size(); ++i) {
    palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                  static_cast<uint8_t>(i * 7)};
  }
  return palette;
}

struct Decoded {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rows;
  RgbPalette palette{};
};

// The file read by libpng from memory; a libpng error fails the test.
Decoded DecodeWithLibpng(const std::vector<uint8_t> &file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Decoded decoded;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    ADD_FAILURE() << "libpng: " << image.message;
    return decoded;
  }
  EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_COLORMAP);
  EXPECT_EQ(image.colormap_entries, 256u);
  image.format = PNG_FORMAT_RGB_COLORMAP;
  decoded.width = image.width;
  decoded.height = image.height;
  decoded.rows.resize(PNG_IMAGE_SIZE(image));
  std::vector<uint8_t> colours(PNG_IMAGE_COLORMAP_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.rows.data(), 0, colours.data())) {
    ADD_FAILURE() << "libpng: " << image.message;
    return decoded;
  }
  for (size_t i = 0; i < 256 && i * 3 + 2 < colours.size(); ++i) {
    decoded.palette[i] = {colours[i * 3], colours[i * 3 + 1], colours[i * 3 + 2]};
  }
  return decoded;
}

struct EncodeCase {
  const char *name;
  Content content;
  uint32_t width, height;
  int level;
  unsigned threads;
  uint32_t bandRows;  // 0: the encoder's choice
};
void PrintTo(const EncodeCase &c, std::ostream *os) { *os << c.name; }

class EncodeRoundTrip : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeRoundTrip, LibpngGivesBackTheRowsAndPalette) {
  const EncodeCase &c = GetParam();
  const std::vector<uint8_t> rows = MakeRows(c.content, c.width, c.height);
  PngEncoding encoding;
  encoding.level = c.level;
  encoding.threads = c.threads;
  encoding.bandRows = c.bandRows;
  const std::vector<uint8_t> file =
      tilechart::image::EncodePalettePng(c.width, c.height, TestPalette(), rows.data(), encoding);
  const Decoded decoded = DecodeWithLibpng(file);
  EXPECT_EQ(decoded.width, c.width);
  EXPECT_EQ(decoded.height, c.height);
  EXPECT_TRUE(decoded.rows == rows);
  EXPECT_TRUE(decoded.palette == TestPalette());
}

INSTANTIATE_TEST_SUITE_P(
    Bands, EncodeRoundTrip,
    ::testing::Values(EncodeCase{"one_pixel", Content::kChart, 1, 1, 2, 4, 0},
                      EncodeCase{"one_band", Content::kChart, 300, 200, 2, 4, 0},
                      EncodeCase{"row_bands_on_threads", Content::kChart, 301, 97, 2, 5, 1},
                      EncodeCase{"row_bands_one_thread", Content::kChart, 301, 97, 1, 1, 3},
                      EncodeCase{"flat_long_matches", Content::kFlat, 4000, 300, 6, 3, 16},
                      EncodeCase{"stored_noise", Content::kNoise, 700, 300, 2, 4, 7},
                      EncodeCase{"level_0_stores", Content::kChart, 500, 120, 0, 3, 11},
                      EncodeCase{"level_3", Content::kChart, 500, 120, 3, 3, 13},
                      EncodeCase{"level_4_walked", Content::kChart, 500, 120, 4, 3, 13},
                      EncodeCase{"level_12", Content::kChart, 500, 120, 12, 3, 50},
                      // Rows of a million pixels (libpng's default limit for
                      // readers): a band of one row each.
                      EncodeCase{"megapixel_rows", Content::kChart, 1000000, 3, 1, 3, 0},
                      EncodeCase{"default_bands", Content::kChart, 2500, 1700, 2, 0, 0}),
    [](const ::testing::TestParamInfo<EncodeCase> &param) {
      return std::string(param.param.name);
    });

// zlib's inflater, one block at a time, as the reference for where the
// final block starts and where the stream ends.
std::optional<DeflateStreamEnd> EndByZlib(const std::vector<uint8_t> &stream) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  std::vector<uint8_t> out(1 << 16);
  z.next_in = const_cast<uint8_t *>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  DeflateStreamEnd end;
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    result = inflate(&z, Z_BLOCK);
    // At a block boundary, before the final block's header is read.
    const uint64_t bit = uint64_t{z.total_in} * 8 - (static_cast<unsigned>(z.data_type) & 63);
    if ((z.data_type & 128) != 0 && (z.data_type & 64) == 0) end.finalBlockBit = bit;
    if (result == Z_STREAM_END) end.endBit = bit;
  }
  inflateEnd(&z);
  if (result != Z_STREAM_END) return std::nullopt;
  return end;
}

TEST(DeflateStreamEnd, AgreesWithZlibOnEveryKindOfBlock) {
  struct Stream {
    const char *name;
    Content content;
    uint32_t bytes;
    int level;
  };
  // Several dynamic blocks, fixed blocks (tiny inputs), stored blocks.
  const Stream streams[] = {
      {"chart", Content::kChart, 900000, 1},  {"chart_level_9", Content::kChart, 400000, 9},
      {"flat", Content::kFlat, 300000, 2},    {"noise", Content::kNoise, 200000, 2},
      {"stored", Content::kChart, 150000, 0}, {"tiny", Content::kChart, 5, 6},
      {"one_byte", Content::kNoise, 1, 12}};
  for (const Stream &s : streams) {
    SCOPED_TRACE(s.name);
    const std::vector<uint8_t> input = MakeRows(s.content, s.bytes, 1);
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(s.level);
    ASSERT_NE(compressor, nullptr);
    std::vector<uint8_t> stream(libdeflate_deflate_compress_bound(compressor, input.size()));
    stream.resize(libdeflate_deflate_compress(compressor, input.data(), input.size(), stream.data(),
                                              stream.size()));
    libdeflate_free_compressor(compressor);
    ASSERT_FALSE(stream.empty());
    const std::optional<DeflateStreamEnd> expected = EndByZlib(stream);
    ASSERT_TRUE(expected.has_value());
    const std::optional<DeflateStreamEnd> found =
        FindDeflateStreamEnd(stream.data(), stream.size());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->finalBlockBit, expected->finalBlockBit);
    // zlib rounds the end up to its byte; the joined files above show that
    // the exact bit is right.
    EXPECT_EQ((found->endBit + 7) / 8 * 8, expected->endBit);
    // Cut short or with bytes after its end, it is no longer one stream
    // ending in its last byte.
    for (size_t cut = 0; cut < stream.size(); cut += 1 + stream.size() / 50) {
      EXPECT_FALSE(FindDeflateStreamEnd(stream.data(), cut).has_value()) << "cut at " << cut;
    }
    std::vector<uint8_t> longer = stream;
    longer.push_back(0);
    EXPECT_FALSE(FindDeflateStreamEnd(longer.data(), longer.size()).has_value());
  }
}

TEST(DeflateStreamEnd, GarbageEndsTheWalkInsideTheData) {
  // Under the sanitizers a read outside `bytes` would fail the test.
  uint32_t state = 12345;
  for (size_t size = 1; size < 400; size += 7) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t &b : bytes) {
      state = state * 1103515245u + 12345u;
      b = static_cast<uint8_t>(state >> 16);
    }
    bytes[0] = static_cast<uint8_t>(bytes[0] & ~1u);  // not final: the walk must go on
    (void)FindDeflateStreamEnd(bytes.data(), bytes.size());
  }
}

TEST(PalettePngEncoder, SinkFailureStopsTheEncoderAndPropagates) {
  const std::vector<uint8_t> rows = MakeRows(Content::kChart, 500, 400);
  size_t written = 0;
  PngEncoding encoding;
  encoding.threads = 4;
  encoding.bandRows = 5;
  const auto run = [&] {
    PalettePngEncoder encoder(500, 400, TestPalette(), encoding,
                              [&written](const uint8_t *, size_t size) {
                                written += size;
                                if (written > 3000) throw std::runtime_error("disk full");
                              });
    encoder.AddRows(rows.data(), 500, 400);
    encoder.Finish();
  };
  EXPECT_THROW(run(), std::runtime_error);
}

TEST(PalettePngEncoder, RefusesMisuse) {
  const auto sink = [](const uint8_t *, size_t) {};
  for (const auto &[width, height] : {std::pair{0u, 5u}, {5u, 0u}, {0x80000000u, 1u}}) {
    EXPECT_THROW(PalettePngEncoder(width, height, TestPalette(), {}, sink), ImageError);
  }
  for (int level : {-1, 13}) {
    PngEncoding encoding;
    encoding.level = level;
    EXPECT_THROW(PalettePngEncoder(4, 4, TestPalette(), encoding, sink), ImageError);
  }
  const std::vector<uint8_t> rows(4 * 5);
  for (unsigned threads : {1u, 3u}) {
    PngEncoding encoding;
    encoding.threads = threads;
    PalettePngEncoder tooMany(4, 4, TestPalette(), encoding, sink);
    EXPECT_THROW(tooMany.AddRows(rows.data(), 4, 5), ImageError);
    PalettePngEncoder tooFew(4, 4, TestPalette(), encoding, sink);
    tooFew.AddRows(rows.data(), 4, 3);
    EXPECT_THROW(tooFew.Finish(), ImageError);
  }
}

}  // namespace
