// PNG images inflated ahead of libpng decode exactly as libpng alone
// decodes them, whatever their kind and layout, and damaged ones are
// refused for the same reason; what libpng is handed is itself a sound PNG
// of the same pixels.
#include "image/png_inflate_ahead.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "image/image_read.h"
#include "image/image_readers.h"
#include "image_files.h"
#include "test_support.h"

namespace {

using namespace tilechart::image;
namespace test = tilechart::test;

// The shared prefix marks the files of these tests, so short names such as "left.png" can be used
// below.
std::string Scratch(const std::string &name) { return test::scratchPath("inflate-ahead-" + name); }

// Binary mode keeps Windows from translating line ends, which would shift every chunk offset
// computed from the bytes. A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> Bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a reader makes of a file: its pixels, or the reason it refused.
struct Decoded {
  // The fields keep these defaults when opening is refused, but hold the header's values when a
  // later row is refused.
  uint32_t width = 0;
  uint32_t height = 0;
  bool indexed = false;
  RgbPalette palette{};
  std::vector<uint8_t> pixels;
  std::string refusal;  // the message without libpng's own words
};

// Opens and reads the whole image inside one try block, so a refusal by the header or by any band
// of rows ends up in the same field. Running it twice on one path with different inflation gives
// two results to compare.
Decoded Decode(const std::string &path, PngInflation inflation) {
  Decoded out;
  try {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw std::runtime_error("cannot open " + path);
    const std::unique_ptr<ImageReader> reader = OpenPng(file, path, {}, inflation);
    out.width = reader->width();
    out.height = reader->height();
    out.indexed = reader->indexed();
    out.palette = reader->palette();
    // In uneven bands, as make reads.
    out.pixels.resize(reader->rowBytes() * reader->height());
    for (uint32_t y = 0; y < reader->height();) {
      // The bands cycle through 1, 2 and 4 rows: y = 0 takes 1, y = 1 takes 2, y = 3 takes 4, and
      // y = 7 starts again with 1. The minimum trims the last band, so a 9-row image ends with a
      // single row at y = 8.
      const uint32_t rows = std::min(reader->height() - y, 1 + y % 7);
      // ReadRows is given no row number, so the bands have to be asked for from top to bottom
      // without gaps.
      reader->ReadRows(out.pixels.data() + y * reader->rowBytes(), rows);
      y += rows;
    }
  } catch (const ImageError &e) {
    const std::string message = e.what();
    // Without libpng's words in the message, find gives npos and substr keeps the whole of it.
    out.refusal = message.substr(0, message.find(" (libpng:"));
  }
  return out;
}

// Size and palette are compared even after a refusal. As they are filled in only once the file is
// open, this also shows that both ways refused at the same stage: a width of 0 against 120 means
// that one failed on opening and the other on its rows.
void ExpectAlike(const Decoded &ahead, const Decoded &plain) {
  EXPECT_EQ(ahead.refusal, plain.refusal);
  EXPECT_EQ(ahead.width, plain.width);
  EXPECT_EQ(ahead.height, plain.height);
  EXPECT_EQ(ahead.indexed, plain.indexed);
  EXPECT_TRUE(ahead.palette == plain.palette);
  // Rows read before a refusal are not compared: they are never used.
  if (plain.refusal.empty()) {
    EXPECT_TRUE(ahead.pixels == plain.pixels);
  }
}

// Samples that neither repeat nor run smooth, so that zlib's output is
// long and has matches at every distance.
std::vector<uint8_t> Samples(size_t count, uint32_t seed) {
  // The same count and seed give the same samples on every run, so a failure can be repeated.
  std::vector<uint8_t> samples(count);
  uint32_t state = seed;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    // The first term climbs by one every three samples and wraps after 291 (i = 300 gives 100 % 97
    // = 3); the top three bits of the state add 0 to 7. The sum is at most 96 + 7 = 103, so the
    // cast loses nothing.
    samples[i] = static_cast<uint8_t>((i / 3 % 97) + (state >> 29));
  }
  return samples;
}

test::PaletteImage Indexed(uint32_t width, uint32_t height, int bitDepth) {
  test::PaletteImage image{width, height, {}, {}};
  const unsigned colours = 1u << bitDepth;
  for (unsigned i = 0; i < colours; ++i) {
    // The products wrap modulo 256 (entry 7 starts with 259 - 256 = 3), but the second component,
    // 255 - i, differs in every entry, so no two colours are equal and a wrong index shows.
    image.palette.push_back({static_cast<uint8_t>(i * 37), static_cast<uint8_t>(255 - i),
                             static_cast<uint8_t>(i * 11)});
  }
  const std::vector<uint8_t> samples = Samples(size_t{width} * height, 7);
  // The remainder keeps each index inside the palette: at 2 bits, sample 103 becomes index 3.
  for (uint8_t s : samples) image.indices.push_back(static_cast<uint8_t>(s % colours));
  return image;
}

void TrueColour(const std::string &path, uint32_t width, uint32_t height, int channels,
                const test::PngExtras &extras = {}) {
  // Counts bytes, not samples: 40 x 20 grey pixels at 16 bits take 40 * 20 * 1 * 2 = 1600. The
  // division needs a depth of at least 8, since anything less would give 0 bytes.
  const size_t count = size_t{width} * height * channels * (extras.bitDepth / 8);
  test::WriteTrueColourPng(path, width, height, channels, Samples(count, width ^ height), extras);
}

TEST(PngInflateAhead, DecodesEveryKindOfPngAsLibpngDoes) {
  struct Case {
    const char *name;
    std::function<void(const std::string &)> write;
  };
  test::PngExtras interlaced;
  interlaced.interlaced = true;
  test::PngExtras sixteen;
  sixteen.bitDepth = 16;
  test::PngExtras texts;
  texts.textChunks = true;
  texts.gamma = 0.5;
  test::PngExtras tinyIdats;  // the zlib header and Adler-32 split over chunks
  tinyIdats.idatBytes = 6;
  test::PngExtras stored;  // the file's own stream of stored blocks
  // A stored block holds at most 65535 bytes, and the 300 x 200 RGB image has 200 * (1 + 900) =
  // 180200 with its filter bytes, so the stream needs at least three blocks.
  stored.compressionLevel = 0;
  test::PngExtras transparent;
  // Four alphas for 256 colours: PNG lets tRNS be shorter than the palette, and the remaining
  // entries are then opaque.
  transparent.paletteAlpha = {0, 128, 255, 7};
  // The narrow palette images end their rows inside a byte: 67 pixels at 1 bit fill 9 bytes with 5
  // bits over, and 33 pixels at 2 bits fill 9 bytes with 6 over.
  const std::vector<Case> cases = {
      {"palette1", [](auto &p) { test::WritePalettePng(p, Indexed(67, 9, 1), 1); }},
      {"palette2", [](auto &p) { test::WritePalettePng(p, Indexed(33, 8, 2), 2); }},
      {"palette4", [&](auto &p) { test::WritePalettePng(p, Indexed(31, 17, 4), 4, interlaced); }},
      {"palette8_trns",
       [&](auto &p) { test::WritePalettePng(p, Indexed(64, 40, 8), 8, transparent); }},
      {"grey8", [](auto &p) { TrueColour(p, 50, 30, 1); }},
      {"grey_alpha", [](auto &p) { TrueColour(p, 41, 23, 2); }},
      {"grey16", [&](auto &p) { TrueColour(p, 40, 20, 1, sixteen); }},
      {"rgb8", [](auto &p) { TrueColour(p, 64, 48, 3); }},
      {"rgba8", [](auto &p) { TrueColour(p, 64, 48, 4); }},
      {"rgba16", [&](auto &p) { TrueColour(p, 29, 31, 4, sixteen); }},
      {"rgb_interlaced", [&](auto &p) { TrueColour(p, 45, 37, 3, interlaced); }},
      {"text_before_and_after", [&](auto &p) { TrueColour(p, 64, 48, 3, texts); }},
      {"tiny_idats", [&](auto &p) { TrueColour(p, 30, 20, 3, tinyIdats); }},
      {"stored_blocks", [&](auto &p) { TrueColour(p, 300, 200, 3, stored); }},
      // Several re-wrapped chunks, more than is ever held ahead.
      {"large_rgb", [](auto &p) { TrueColour(p, 1500, 1100, 3); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Scratch(std::string(c.name) + ".png");
    c.write(path);
    const Decoded plain = Decode(path, PngInflation::kByLibpng);
    // Two equal refusals would also compare alike, so the reference must first have read the file.
    ASSERT_EQ(plain.refusal, "");
    ExpectAlike(Decode(path, PngInflation::kAhead), plain);
  }
}

// The chunks of a PNG file: where each starts, its length and type.
struct Chunk {
  // Offset of the length field, not of the data: the type is at + 4, the data at + 8 and the CRC
  // at + 8 + length.
  size_t at = 0;
  uint32_t length = 0;
  std::string type;
};

uint32_t BigEndian(const uint8_t *b) {
  // Widening each byte before its shift keeps a first byte of 0x80 or more out of the sign bit of
  // an int. The bytes 0, 0, 16, 0 give 4096.
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

std::vector<Chunk> Chunks(const std::vector<uint8_t> &png) {
  std::vector<Chunk> chunks;
  // Starts past the 8-byte signature. The bound leaves room for length, type and CRC, the 12 bytes
  // that even an empty chunk has.
  for (size_t at = 8; at + 12 <= png.size();) {
    const Chunk chunk{at, BigEndian(&png[at]),
                      std::string(png.begin() + at + 4, png.begin() + at + 8)};
    chunks.push_back(chunk);
    // The 13 bytes of IHDR at offset 8 put the next chunk at 8 + 12 + 13 = 33.
    at += 12 + chunk.length;
  }
  return chunks;
}

// The chunk's CRC made right again after its data was changed.
void MendCrc(std::vector<uint8_t> &png, const Chunk &chunk) {
  // A PNG CRC covers the type and the data but not the length field, hence the start at + 4 and
  // the 4 extra bytes.
  const uLong crc = crc32(0, &png[chunk.at + 4], chunk.length + 4);
  uint8_t *stored = &png[chunk.at + 8 + chunk.length];
  for (int i = 0; i < 4; ++i) stored[i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

TEST(PngInflateAhead, RefusesDamageForTheReasonLibpngGives) {
  const std::string sound = Scratch("sound.png");
  test::PngExtras extras;
  extras.textChunks = true;
  extras.idatBytes = 4096;
  TrueColour(sound, 120, 90, 3, extras);
  const std::vector<uint8_t> bytes = Bytes(sound);
  const std::vector<Chunk> chunks = Chunks(bytes);
  std::vector<Chunk> idats;
  const Chunk *text = nullptr;
  for (const Chunk &c : chunks) {
    if (c.type == "IDAT") idats.push_back(c);
    if (c.type == "tEXt" && text == nullptr) text = &c;
  }
  // With three or more, the one at size / 2 is neither the first, which holds the zlib header, nor
  // the last, which ends with the Adler-32.
  ASSERT_GE(idats.size(), 3u);
  ASSERT_NE(text, nullptr);
  const Chunk &middle = idats[idats.size() / 2];
  const Chunk &last = idats.back();
  const auto cut = [&](size_t size) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(size));
  };
  const auto changed = [&](size_t at, bool mend, const Chunk &chunk) {
    std::vector<uint8_t> png = bytes;
    // XOR with a nonzero value changes the byte whatever it held. Unmended, the damage is caught
    // by the chunk's CRC; mended, it gets past that check and reaches the inflater.
    png[at] ^= 0x5A;
    if (mend) MendCrc(png, chunk);
    return png;
  };
  std::vector<uint8_t> withTail = bytes;
  withTail.insert(withTail.end(), {'j', 'u', 'n', 'k'});
  // Bytes after the zlib stream's end, inside the last IDAT chunk.
  std::vector<uint8_t> afterStream = bytes;
  // End of the data and start of the CRC, so an insertion here goes between the two, and lastEnd -
  // 1 is the last byte of the Adler-32.
  const size_t lastEnd = last.at + 8 + last.length;
  afterStream.insert(afterStream.begin() + static_cast<long>(lastEnd), {1, 2, 3});
  Chunk longer = last;
  longer.length += 3;
  for (int i = 0; i < 4; ++i)
    afterStream[last.at + i] = static_cast<uint8_t>(longer.length >> (24 - 8 * i));
  // Takes the new length from longer, so the CRC is written 3 bytes further on, over the old one
  // that the insertion moved there.
  MendCrc(afterStream, longer);

  struct Case {
    const char *name;
    std::vector<uint8_t> png;
    const char *says;  // the reason; none where both read the file
  };
  // The offsets follow the PNG layout. Cutting at 20 leaves the signature, the start of IHDR and
  // only its width; 12 bytes is exactly the empty IEND chunk. Offset 9 in the first IDAT is the
  // second byte of the zlib header, and flipping it by 0x5A always breaks the header's check, a
  // multiple of 31.
  const std::vector<Case> cases = {
      {"cut_in_the_header", cut(20), "cut short"},
      {"cut_in_the_image_data", cut(middle.at + 8 + middle.length / 2), "cut short"},
      {"cut_before_the_end_chunk", cut(bytes.size() - 12), "cut short"},
      {"idat_fails_its_crc", changed(middle.at + 8 + middle.length, false, middle),
       "fails its checksum"},
      {"ihdr_fails_its_crc", changed(16, false, chunks[0]), "fails its checksum"},
      {"stream_damaged", changed(middle.at + 8 + 10, true, middle), "damaged"},
      {"zlib_header_damaged", changed(idats[0].at + 9, true, idats[0]),
       "its compressed stream is invalid"},
      // Found only after the last row.
      {"adler32_wrong", changed(lastEnd - 1, true, last), "its compressed stream is invalid"},
      {"bytes_after_the_stream", afterStream, nullptr},
      // An ancillary chunk's bad CRC drops the chunk, as libpng does.
      {"text_fails_its_crc", changed(text->at + 10, false, *text), nullptr},
      {"bytes_after_the_end", withTail, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Scratch(std::string(c.name) + ".png");
    test::writeFile(path, c.png);
    const Decoded plain = Decode(path, PngInflation::kByLibpng);
    const Decoded ahead = Decode(path, PngInflation::kAhead);
    if (c.says == nullptr) {
      EXPECT_EQ(plain.refusal, "");
    } else {
      EXPECT_NE(plain.refusal.find(path + ": "), std::string::npos) << plain.refusal;
      // Only the plain result is held against the expected words; ExpectAlike then carries the
      // demand over to the other one.
      EXPECT_NE(plain.refusal.find(c.says), std::string::npos) << plain.refusal;
    }
    ExpectAlike(ahead, plain);
  }
}

TEST(PngInflateAhead, HandsLibpngASoundPngOfTheSamePixels) {
  test::PngExtras extras;
  extras.textChunks = true;
  extras.idatBytes = 1000;
  const std::string original = Scratch("original.png");
  TrueColour(original, 700, 600, 4, extras);
  std::FILE *file = std::fopen(original.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::vector<uint8_t> wrapped;
  {
    // The inner scope destroys the object before the file it reads from is closed.
    PngInflateAhead ahead(file);
    uint8_t piece[1];
    // Read gives null on success and a message otherwise. Asking for one byte at a time lets the
    // loop collect everything up to the very last byte, where a larger request could fail with
    // part of it still wanted.
    const char *failure = nullptr;
    while ((failure = ahead.Read(piece, 1)) == nullptr) wrapped.push_back(piece[0]);
    EXPECT_STREQ(failure, "Read Error");  // after the end chunk
  }
  std::fclose(file);
  // Its IDAT chunks are new (the stream's blocks are stored).
  EXPECT_GT(wrapped.size(), Bytes(original).size());
  // The last chunk is empty, so the file ends with 4 bytes of type and 4 of CRC.
  EXPECT_EQ(std::string(wrapped.end() - 8, wrapped.end() - 4), "IEND");
  const std::string copy = Scratch("rewrapped.png");
  test::writeFile(copy, wrapped);
  // libpng's simplified reader checks every CRC and the Adler-32.
  const test::RgbaImage fromCopy = test::ReadRgbaPng(copy);
  const test::RgbaImage fromOriginal = test::ReadRgbaPng(original);
  EXPECT_EQ(fromCopy.width, fromOriginal.width);
  EXPECT_TRUE(fromCopy.rgba == fromOriginal.rgba);
}

TEST(PngInflateAhead, StopsWhereverTheReaderLeavesIt) {
  const std::string path = Scratch("left.png");
  TrueColour(path, 1500, 1100, 3);
  // Nothing read, a little, and a part: the pixels alone take 1500 * 1100 * 3 = 4,950,000 bytes,
  // so even the longest read stops inside the image data. The test passes if the object can be
  // destroyed at each of these points.
  for (const size_t bytes : {0, 100, 3'000'000}) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    {
      PngInflateAhead ahead(file);
      std::vector<uint8_t> some(bytes);
      if (bytes != 0) {
        EXPECT_EQ(ahead.Read(some.data(), some.size()), nullptr);
      }
    }
    std::fclose(file);
  }
}

}  // namespace
