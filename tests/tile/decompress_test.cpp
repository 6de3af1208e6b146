// The inflaters behind DecodeTile. zlib's `uncompress` is the reference;
// wherever the build has libdeflate it must give the same result code for every
// stream, the same pixels whenever it succeeds, and neither may write past
// the room. The module's decompressor lives exactly as long as one
// initialisation, and a failure to make it fails SDK_Init cleanly.

#include "tile/decompress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "module_session.h"
#include "test_charts.h"
#include "writer/chart_writer.h"

#if defined(TILECHART_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

namespace {

using tilechart::writer::Bytes;

constexpr uint32_t kRoom = SDK_PIXEL_ROOM;  // 64471, as DecodeTile gives it
constexpr size_t kGuard = 64;               // bytes past the room that must stay as they were
constexpr uint8_t kFill = 0xA5;

// Chart-like pixels: flat areas, a few lines and text-like speckle.
std::vector<uint8_t> ChartPixels(size_t count) {
  std::vector<uint8_t> pixels(count);
  uint32_t seed = 12345;
  for (size_t i = 0; i < count; ++i) {
    const size_t x = i % 251, y = i / 251;
    uint8_t value = static_cast<uint8_t>(y < 90 ? 17 : 203);
    if (x % 61 == 0 || y % 47 == 0) value = 4;
    seed = seed * 1103515245u + 12345u;
    if ((seed >> 16) % 97 == 0) value = static_cast<uint8_t>(seed >> 24);
    pixels[i] = value;
  }
  return pixels;
}

// Photo-like pixels: a gradient with noise on every pixel.
std::vector<uint8_t> NoisyPixels(size_t count) {
  std::vector<uint8_t> pixels(count);
  uint32_t seed = 777;
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    pixels[i] = static_cast<uint8_t>((i / 160) + (i % 160) / 2 + ((seed >> 24) & 15));
  }
  return pixels;
}

#if defined(TILECHART_HAVE_LIBDEFLATE)
Bytes LibdeflateCompress(const std::vector<uint8_t> &data, int level) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(level), &libdeflate_free_compressor);
  if (!compressor) throw std::runtime_error("libdeflate compressor");
  Bytes stream(libdeflate_zlib_compress_bound(compressor.get(), data.size()));
  const size_t length = libdeflate_zlib_compress(compressor.get(), data.data(), data.size(),
                                                 stream.data(), stream.size());
  if (length == 0) throw std::runtime_error("libdeflate compress");
  stream.resize(length);
  return stream;
}
#endif

// A stream made with a preset dictionary: its header carries the flag.
Bytes CompressWithDictionary(const std::vector<uint8_t> &data) {
  z_stream stream{};
  if (deflateInit(&stream, 6) != Z_OK) throw std::runtime_error("deflateInit");
  static const uint8_t dictionary[] = "chart tile dictionary";
  deflateSetDictionary(&stream, dictionary, sizeof dictionary);
  Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
  stream.next_in = const_cast<Bytef *>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  return out;
}

// Bits of a hand-made deflate stream, least significant first; Huffman
// codes go in from their first bit.
class BitWriter {
 public:
  BitWriter() : bytes_{0x78, 0x01} {}
  void Bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      pending_ |= ((value >> i) & 1u) << filled_;
      if (++filled_ == 8) Flush();
    }
  }
  void Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bits((code >> i) & 1u, 1);
  }
  // Ends the deflate data and appends the Adler-32 of `output`.
  Bytes Finish(const std::vector<uint8_t> &output) {
    if (filled_ != 0) Flush();
    const uLong adler = adler32(1, output.data(), static_cast<uInt>(output.size()));
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes_.push_back(static_cast<uint8_t>(adler >> shift));
    return bytes_;
  }

 private:
  void Flush() {
    bytes_.push_back(static_cast<uint8_t>(pending_));
    pending_ = 0;
    filled_ = 0;
  }
  Bytes bytes_;
  uint32_t pending_ = 0;
  int filled_ = 0;
};

// A fixed-code block: literal 'a', then length symbol `symbol` at distance 1.
// Symbols 286 and 287 are reserved.
Bytes FixedBlockWithLengthSymbol(uint32_t symbol) {
  BitWriter writer;
  writer.Bits(1, 1);  // final block
  writer.Bits(1, 2);  // fixed codes
  writer.Code(0x30 + 'a', 8);
  writer.Code(0xC0 + (symbol - 280), 8);
  writer.Code(0, 5);  // distance 1
  writer.Code(0, 7);  // end of block
  return writer.Finish(std::vector<uint8_t>(259, 'a'));
}

// A dynamic block that codes only 'a' and the end of block, with `hlit`
// and `hdist` as the header's counts (29 is the largest either may be).
Bytes DynamicBlockWithCounts(uint32_t hlit, uint32_t hdist) {
  BitWriter writer;
  writer.Bits(1, 1);
  writer.Bits(2, 2);  // dynamic codes
  writer.Bits(hlit, 5);
  writer.Bits(hdist, 5);
  writer.Bits(15, 4);  // all 19 code-length codes follow
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  // Code lengths 0 to 15 each get a 4-bit code, equal to its value.
  for (int symbol : order) writer.Bits(symbol <= 15 ? 4 : 0, 3);
  for (uint32_t i = 0; i < 257 + hlit; ++i) writer.Code(i == 'a' || i == 256 ? 1 : 0, 4);
  for (uint32_t i = 0; i < 1 + hdist; ++i) writer.Code(i == 0 ? 1 : 0, 4);
  writer.Code(0, 1);  // 'a'
  writer.Code(1, 1);  // end of block
  return writer.Finish({'a'});
}

// Deflate's canonical Huffman codes for `lengths` (0: the symbol is unused).
std::vector<uint32_t> CanonicalCodes(const std::vector<int> &lengths) {
  int count[16] = {};
  for (int length : lengths) ++count[length];
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + static_cast<uint32_t>(count[bits - 1])) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t n = 0; n < lengths.size(); ++n) {
    if (lengths[n] != 0) codes[n] = next[lengths[n]]++;
  }
  return codes;
}

// One entry of a dynamic block's code-length sequence: a code-length symbol
// (0 to 15 a length, 16 to 18 a repeat) and its extra bits' value.
struct LengthItem {
  int symbol;
  uint32_t extra = 0;
};

// A dynamic block's header: counts, the code-length code (its lengths per
// symbol 0 to 18) and the sequence of code lengths, as given, however they
// add up (the point of the crafted streams below).
void DynamicHeader(BitWriter &writer, bool final, uint32_t hlit, uint32_t hdist,
                   const std::vector<int> &codeLengthLengths,
                   const std::vector<LengthItem> &sequence) {
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  int sent = 4;
  for (int k = 0; k < 19; ++k) {
    if (codeLengthLengths[static_cast<size_t>(order[k])] != 0) sent = std::max(sent, k + 1);
  }
  writer.Bits(final ? 1 : 0, 1);
  writer.Bits(2, 2);
  writer.Bits(hlit, 5);
  writer.Bits(hdist, 5);
  writer.Bits(static_cast<uint32_t>(sent - 4), 4);
  for (int k = 0; k < sent; ++k) {
    writer.Bits(static_cast<uint32_t>(codeLengthLengths[static_cast<size_t>(order[k])]), 3);
  }
  const std::vector<uint32_t> codes = CanonicalCodes(codeLengthLengths);
  for (const LengthItem &item : sequence) {
    const auto symbol = static_cast<size_t>(item.symbol);
    writer.Code(codes[symbol], codeLengthLengths[symbol]);
    if (item.symbol == 16) writer.Bits(item.extra, 2);
    if (item.symbol == 17) writer.Bits(item.extra, 3);
    if (item.symbol == 18) writer.Bits(item.extra, 7);
  }
}

// `count` zero lengths as repeats of symbol 18 (11 to 138 at a time).
void Zeros(std::vector<LengthItem> &sequence, uint32_t count) {
  while (count > 0) {
    const uint32_t run = std::min(count, 138u);
    sequence.push_back({18, run - 11});
    count -= run;
  }
}

// A fixed-code block holding the literal 'a', not the last.
void LeadingLiteral(BitWriter &writer) {
  writer.Bits(0, 1);
  writer.Bits(1, 2);
  writer.Code(0x30 + 'a', 8);
  writer.Code(0, 7);
}

// After a block giving 'a': a dynamic block whose literal/length code has a
// single codeword (the end of block, length 1, codeword 0), and which sends
// the pattern that codeword leaves unused (1). zlib refuses it as an
// invalid code; libdeflate decodes the one symbol either way.
Bytes SingleLiteralLengthCodeUnusedPattern() {
  BitWriter writer;
  LeadingLiteral(writer);
  std::vector<int> codeLengths(19, 0);
  codeLengths[1] = 1;
  codeLengths[18] = 1;
  std::vector<LengthItem> sequence;
  Zeros(sequence, 256);
  sequence.push_back({1});  // end of block
  sequence.push_back({1});  // distance 1 (never used)
  DynamicHeader(writer, true, 0, 0, codeLengths, sequence);
  writer.Code(1, 1);  // the unused pattern where the end of block is 0
  return writer.Finish({'a'});
}

// A dynamic block with a complete literal/length code ('a', end of block,
// length 3) and a distance code of a single codeword (distance 1, codeword
// 0); its one match sends the unused distance pattern 1. zlib refuses it;
// libdeflate copies at distance 1.
Bytes SingleDistanceCodeUnusedPattern() {
  BitWriter writer;
  std::vector<int> codeLengths(19, 0);
  codeLengths[1] = 2;
  codeLengths[2] = 2;
  codeLengths[18] = 1;
  std::vector<LengthItem> sequence;
  Zeros(sequence, 'a');
  sequence.push_back({1});  // 'a'
  Zeros(sequence, 256 - 'a' - 1);
  sequence.push_back({2});  // end of block
  sequence.push_back({2});  // length symbol 257: length 3
  sequence.push_back({1});  // distance 1
  DynamicHeader(writer, true, 1, 0, codeLengths, sequence);
  writer.Code(0, 1);  // 'a'
  writer.Code(3, 2);  // length 3
  writer.Code(1, 1);  // the unused pattern where distance 1 is 0
  writer.Code(2, 2);  // end of block
  return writer.Finish({'a', 'a', 'a', 'a'});
}

// A dynamic block whose code-length sequence ends with a repeat that runs
// two lengths past HLIT + HDIST. zlib refuses it; libdeflate drops the
// lengths past the end.
Bytes CodeLengthRepeatPastTheEnd() {
  BitWriter writer;
  std::vector<int> codeLengths(19, 0);
  codeLengths[1] = 2;
  codeLengths[16] = 2;
  codeLengths[18] = 1;
  std::vector<LengthItem> sequence;
  Zeros(sequence, 'a');
  sequence.push_back({1});  // 'a'
  Zeros(sequence, 256 - 'a' - 1);
  sequence.push_back({1});      // end of block
  sequence.push_back({1});      // distance 1
  sequence.push_back({16, 0});  // three more of length 1: one in, two past
  DynamicHeader(writer, true, 0, 1, codeLengths, sequence);
  writer.Code(0, 1);  // 'a'
  writer.Code(1, 1);  // end of block
  return writer.Finish({'a'});
}

// Stored blocks holding `data`, then an end: a stream of exact length.
Bytes StoredStream(const std::vector<uint8_t> &data) {
  return tilechart::writer::Compress(data, 0);
}

struct Outcome {
  ResultCode result;
  std::vector<uint8_t> area;  // the room, then the guard
};

using Inflater = std::function<ResultCode(uint8_t *, uint32_t, const uint8_t *, uint32_t)>;

Outcome InflateInto(const Inflater &inflate, const Bytes &stream, uint32_t room = kRoom) {
  Outcome outcome{SDK_OK, std::vector<uint8_t>(room + kGuard, kFill)};
  // The source is copied into a block of exactly its length, so a read past
  // the stream's end shows under the sanitizers.
  std::unique_ptr<uint8_t[]> source(new uint8_t[stream.size() + 1]);
  if (!stream.empty()) std::memcpy(source.get(), stream.data(), stream.size());
  outcome.result =
      inflate(outcome.area.data(), room, source.get(), static_cast<uint32_t>(stream.size()));
  return outcome;
}

void ExpectGuardIntact(const Outcome &outcome, uint32_t room, const char *who) {
  for (size_t i = room; i < outcome.area.size(); ++i) {
    ASSERT_EQ(outcome.area[i], kFill) << who << " wrote " << (i - room) << " bytes past the room";
  }
}

struct StreamCase {
  std::string name;
  std::function<Bytes()> make;
  ResultCode expected;
  // What a success must leave at the start of the pixel area.
  std::function<std::vector<uint8_t>()> pixels = nullptr;
};
// Named in test listings; printing the raw bytes would read the padding.
void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

Bytes Cut(Bytes stream, size_t keep) {
  stream.resize(keep);
  return stream;
}

std::vector<StreamCase> StreamCases() {
  const auto chart = [] { return ChartPixels(160 * 160); };
  const auto noisy = [] { return NoisyPixels(256 * 240); };
  const auto chart253 = [] { return ChartPixels(253 * 254); };
  std::vector<StreamCase> cases;
  for (int level : {0, 1, 6, 9}) {
    const std::string suffix = "zlib" + std::to_string(level);
    cases.push_back({"Chart160" + suffix,
                     [=] { return tilechart::writer::Compress(chart(), level); }, SDK_OK, chart});
    cases.push_back({"Noisy256x240" + suffix,
                     [=] { return tilechart::writer::Compress(noisy(), level); }, SDK_OK, noisy});
    cases.push_back({"Chart253x254" + suffix,
                     [=] { return tilechart::writer::Compress(chart253(), level); }, SDK_OK,
                     chart253});
  }
#if defined(TILECHART_HAVE_LIBDEFLATE)
  for (int level : {1, 6, 12}) {
    const std::string suffix = "Libdeflate" + std::to_string(level);
    cases.push_back(
        {"Chart160" + suffix, [=] { return LibdeflateCompress(chart(), level); }, SDK_OK, chart});
    cases.push_back({"Noisy256x240" + suffix, [=] { return LibdeflateCompress(noisy(), level); },
                     SDK_OK, noisy});
  }
#endif
  const auto good = [=] { return tilechart::writer::Compress(chart(), 6); };
  const auto fullRoom = [] { return ChartPixels(kRoom); };
  const auto overRoom = [] { return ChartPixels(kRoom + 1); };
  cases.push_back({"ExactlyTheRoom", [=] { return tilechart::writer::Compress(fullRoom(), 6); },
                   SDK_OK, fullRoom});
  cases.push_back(
      {"ExactlyTheRoomStored", [=] { return StoredStream(fullRoom()); }, SDK_OK, fullRoom});
  cases.push_back({"OneByteMoreThanTheRoom",
                   [=] { return tilechart::writer::Compress(overRoom(), 6); }, SDK_ERR_DATA});
  cases.push_back(
      {"OneByteMoreThanTheRoomStored", [=] { return StoredStream(overRoom()); }, SDK_ERR_DATA});
  cases.push_back({"ShortStream",
                   [] { return tilechart::writer::Compress(std::vector<uint8_t>(100, 9), 6); },
                   SDK_OK, [] { return std::vector<uint8_t>(100, 9); }});
  cases.push_back({"EmptyOutput", [] { return tilechart::writer::Compress({}, 6); }, SDK_OK,
                   [] { return std::vector<uint8_t>{}; }});
  cases.push_back({"TrailingBytes",
                   [=] {
                     Bytes stream = good();
                     stream.insert(stream.end(), {0x78, 0x9C, 0xFF, 0x00, 0x13});
                     return stream;
                   },
                   SDK_OK, chart});
  cases.push_back({"TrailingSecondStream",
                   [=] {
                     Bytes stream = good();
                     const Bytes second = tilechart::writer::Compress(noisy(), 1);
                     stream.insert(stream.end(), second.begin(), second.end());
                     return stream;
                   },
                   SDK_OK, chart});
  cases.push_back({"EmptyBlock", [] { return Bytes{}; }, SDK_ERR_DATA});
  cases.push_back({"HeaderOnly", [=] { return Cut(good(), 2); }, SDK_ERR_DATA});
  cases.push_back({"CutInTheData", [=] { return Cut(good(), good().size() / 2); }, SDK_ERR_DATA});
  cases.push_back(
      {"CutInTheCheckValue", [=] { return Cut(good(), good().size() - 1); }, SDK_ERR_DATA});
  cases.push_back(
      {"CutBeforeTheCheckValue", [=] { return Cut(good(), good().size() - 4); }, SDK_ERR_DATA});
  cases.push_back(
      {"StoredCutShort", [=] { return Cut(StoredStream(chart()), 3000); }, SDK_ERR_DATA});
  cases.push_back({"BadAdler",
                   [=] {
                     Bytes stream = good();
                     stream.back() ^= 0x01;
                     return stream;
                   },
                   SDK_ERR_DATA});
  cases.push_back({"DamagedData",
                   [=] {
                     Bytes stream = good();
                     stream[stream.size() / 3] ^= 0x40;
                     return stream;
                   },
                   SDK_ERR_DATA});
  cases.push_back(
      {"PresetDictionaryFlag", [=] { return CompressWithDictionary(chart()); }, SDK_ERR_DATA});
  cases.push_back({"PresetDictionaryFlagOnly",
                   [=] {
                     // The flag set on a stream that needs no dictionary,
                     // the header check recomputed to stay valid.
                     Bytes stream = good();
                     stream[1] = static_cast<uint8_t>((stream[1] | 0x20) & 0xE0);
                     stream[1] = static_cast<uint8_t>(
                         stream[1] + (31 - ((stream[0] * 256u + stream[1]) % 31)) % 31);
                     return stream;
                   },
                   SDK_ERR_DATA});
  cases.push_back({"WrongHeaderCheck",
                   [=] {
                     Bytes stream = good();
                     stream[1] ^= 0x01;
                     return stream;
                   },
                   SDK_ERR_DATA});
  cases.push_back({"NotDeflate",
                   [=] {
                     Bytes stream = good();
                     stream[0] = 0x77;  // method 7, window 2^15
                     stream[1] = static_cast<uint8_t>((31 - (0x7700u % 31)) % 31);
                     return stream;
                   },
                   SDK_ERR_DATA});
  cases.push_back({"WindowOver32K",
                   [=] {
                     Bytes stream = good();
                     stream[0] = 0x88;  // window 2^16
                     stream[1] = static_cast<uint8_t>((31 - (0x8800u % 31)) % 31);
                     return stream;
                   },
                   SDK_ERR_DATA});
  cases.push_back({"StoredLengthMismatch",
                   [=] {
                     Bytes stream = StoredStream(chart());
                     stream[5] ^= 0x01;  // NLEN of the first stored block
                     return stream;
                   },
                   SDK_ERR_DATA});
  cases.push_back({"ReservedBlockType",
                   [] {
                     BitWriter writer;
                     writer.Bits(1, 1);
                     writer.Bits(3, 2);
                     return writer.Finish({});
                   },
                   SDK_ERR_DATA});
  cases.push_back({"DistanceBeforeTheStart",
                   [] {
                     BitWriter writer;
                     writer.Bits(1, 1);
                     writer.Bits(1, 2);
                     writer.Code(0x30 + 'a', 8);
                     writer.Code(1, 7);  // length 3
                     writer.Code(1, 5);  // distance 2, one byte before the start
                     writer.Code(0, 7);
                     return writer.Finish({'a', 0, 'a', 0});
                   },
                   SDK_ERR_DATA});
  cases.push_back({"HighestLengthSymbol", [] { return FixedBlockWithLengthSymbol(285); }, SDK_OK,
                   [] { return std::vector<uint8_t>(259, 'a'); }});
  cases.push_back({"LargestCodeCounts", [] { return DynamicBlockWithCounts(29, 29); }, SDK_OK,
                   [] { return std::vector<uint8_t>{'a'}; }});
  return cases;
}

class InflateParity : public ::testing::TestWithParam<StreamCase> {};

TEST_P(InflateParity, ZlibGivesTheExpectedResult) {
  const Bytes stream = GetParam().make();
  const Outcome zlib = InflateInto(tilechart::InflateWithZlib, stream);
  EXPECT_EQ(zlib.result, GetParam().expected);
  ExpectGuardIntact(zlib, kRoom, "zlib");
  if (GetParam().pixels && zlib.result == SDK_OK) {
    const std::vector<uint8_t> pixels = GetParam().pixels();
    ASSERT_TRUE(std::equal(pixels.begin(), pixels.end(), zlib.area.begin()));
    // Nothing beyond the stream's own output is written.
    EXPECT_EQ(zlib.area[pixels.size()], kFill);
  }
}

#if defined(TILECHART_HAVE_LIBDEFLATE)
TEST_P(InflateParity, LibdeflateMatchesZlib) {
  std::unique_ptr<tilechart::LibdeflateInflater, decltype(&tilechart::DestroyLibdeflateInflater)>
      decompressor(tilechart::CreateLibdeflateInflater(), &tilechart::DestroyLibdeflateInflater);
  ASSERT_TRUE(decompressor);
  const Inflater libdeflate = [&](uint8_t *d, uint32_t r, const uint8_t *s, uint32_t l) {
    return tilechart::InflateWithLibdeflate(decompressor.get(), d, r, s, l);
  };
  const Bytes stream = GetParam().make();
  const Outcome zlib = InflateInto(tilechart::InflateWithZlib, stream);
  const Outcome other = InflateInto(libdeflate, stream);
  EXPECT_EQ(other.result, zlib.result);
  ExpectGuardIntact(other, kRoom, "libdeflate");
  // After a success the whole area must agree, the bytes past the stream's
  // output included; after a failure zlib leaves part of its output and
  // libdeflate leaves the area as it was.
  if (zlib.result == SDK_OK && other.result == SDK_OK) {
    EXPECT_TRUE(other.area == zlib.area);
  } else {
    EXPECT_TRUE(std::all_of(other.area.begin(), other.area.end(),
                            [](uint8_t byte) { return byte == kFill; }));
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(Streams, InflateParity, ::testing::ValuesIn(StreamCases()),
                         [](const auto &param) { return param.param.name; });

// The room is whatever the caller gives: a stream of exactly the room, and
// one byte over, around a few sizes.
TEST(InflateRoom, ExactFitAndOneOverForSeveralRooms) {
  for (uint32_t room : {1u, 31u, 25600u, 60720u}) {
    const std::vector<uint8_t> exact = ChartPixels(room);
    const std::vector<uint8_t> over = ChartPixels(room + 1);
    for (int level : {0, 6}) {
      SCOPED_TRACE("room " + std::to_string(room) + " level " + std::to_string(level));
      const Bytes fits = tilechart::writer::Compress(exact, level);
      const Bytes overflows = tilechart::writer::Compress(over, level);
      const Outcome zlibFits = InflateInto(tilechart::InflateWithZlib, fits, room);
      EXPECT_EQ(zlibFits.result, SDK_OK);
      ExpectGuardIntact(zlibFits, room, "zlib");
      const Outcome zlibOver = InflateInto(tilechart::InflateWithZlib, overflows, room);
      EXPECT_EQ(zlibOver.result, SDK_ERR_DATA);
      ExpectGuardIntact(zlibOver, room, "zlib");
#if defined(TILECHART_HAVE_LIBDEFLATE)
      tilechart::LibdeflateInflater *decompressor = tilechart::CreateLibdeflateInflater();
      ASSERT_NE(decompressor, nullptr);
      const Inflater libdeflate = [&](uint8_t *d, uint32_t r, const uint8_t *s, uint32_t l) {
        return tilechart::InflateWithLibdeflate(decompressor, d, r, s, l);
      };
      const Outcome fitsOther = InflateInto(libdeflate, fits, room);
      EXPECT_EQ(fitsOther.result, SDK_OK);
      EXPECT_TRUE(fitsOther.area == zlibFits.area);
      const Outcome overOther = InflateInto(libdeflate, overflows, room);
      EXPECT_EQ(overOther.result, SDK_ERR_DATA);
      ExpectGuardIntact(overOther, room, "libdeflate");
      tilechart::DestroyLibdeflateInflater(decompressor);
#endif
    }
  }
}

// Where the two inflaters part: crafted streams no encoder writes, which
// zlib refuses and libdeflate decodes. Codes the deflate format reserves
// (length symbols 286 and 287, more than 286 length or 30 distance codes);
// a code of a single codeword whose unused bit pattern the stream sends
// (libdeflate gives both patterns to the one symbol); and a code-length
// repeat that runs past HLIT + HDIST (libdeflate drops what lies past).
// Each stream's Adler-32 is that of what libdeflate makes of it, so its
// check holds.
struct DepartureCase {
  const char *name;
  Bytes (*make)();
  std::vector<uint8_t> libdeflateOutput;
};

const DepartureCase kDepartureCases[] = {
    {"LengthSymbol286", [] { return FixedBlockWithLengthSymbol(286); },
     std::vector<uint8_t>(259, 'a')},
    {"LengthSymbol287", [] { return FixedBlockWithLengthSymbol(287); },
     std::vector<uint8_t>(259, 'a')},
    {"ThirtyLengthCodesOver", [] { return DynamicBlockWithCounts(30, 0); }, {'a'}},
    {"ThirtyOneLengthCodesOver", [] { return DynamicBlockWithCounts(31, 0); }, {'a'}},
    {"ThirtyOneDistanceCodes", [] { return DynamicBlockWithCounts(0, 30); }, {'a'}},
    {"ThirtyTwoDistanceCodes", [] { return DynamicBlockWithCounts(0, 31); }, {'a'}},
    {"SingleLiteralLengthCodeUnusedPattern", SingleLiteralLengthCodeUnusedPattern, {'a'}},
    {"SingleDistanceCodeUnusedPattern", SingleDistanceCodeUnusedPattern, {'a', 'a', 'a', 'a'}},
    {"CodeLengthRepeatPastTheEnd", CodeLengthRepeatPastTheEnd, {'a'}},
};

TEST(InflateDepartures, ZlibRejectsThem) {
  for (const DepartureCase &c : kDepartureCases) {
    EXPECT_EQ(InflateInto(tilechart::InflateWithZlib, c.make()).result, SDK_ERR_DATA) << c.name;
  }
}

#if defined(TILECHART_HAVE_LIBDEFLATE)
// libdeflate decodes them all, so a build on libdeflate takes streams a
// build on zlib refuses. Should this test start failing, libdeflate has
// become as strict as zlib and the parity table above is the whole story.
TEST(InflateDepartures, LibdeflateDecodesThem) {
  tilechart::LibdeflateInflater *decompressor = tilechart::CreateLibdeflateInflater();
  ASSERT_NE(decompressor, nullptr);
  for (const DepartureCase &c : kDepartureCases) {
    const Inflater libdeflate = [&](uint8_t *d, uint32_t r, const uint8_t *s, uint32_t l) {
      return tilechart::InflateWithLibdeflate(decompressor, d, r, s, l);
    };
    const Outcome outcome = InflateInto(libdeflate, c.make());
    EXPECT_EQ(outcome.result, SDK_OK) << c.name;
    ExpectGuardIntact(outcome, kRoom, "libdeflate");
    EXPECT_TRUE(
        std::equal(c.libdeflateOutput.begin(), c.libdeflateOutput.end(), outcome.area.begin()))
        << c.name;
    EXPECT_EQ(outcome.area[c.libdeflateOutput.size()], kFill) << c.name;
  }
  tilechart::DestroyLibdeflateInflater(decompressor);
}

TEST(InflateWithLibdeflate, WithoutDecompressorReportsMemory) {
  const Bytes stream = tilechart::writer::Compress(ChartPixels(100), 6);
  std::vector<uint8_t> area(kRoom, kFill);
  EXPECT_EQ(tilechart::InflateWithLibdeflate(nullptr, area.data(), kRoom, stream.data(),
                                             static_cast<uint32_t>(stream.size())),
            SDK_ERR_MEMORY);
  EXPECT_EQ(area[0], kFill);
}
#endif

// The module's decompressor across initialisations: decodes work between
// SDK_Init and SDK_Exit, and after SDK_Exit nothing of it is left.
class ModuleDecompressor : public tilechart::test::ModuleSession {};

TEST_F(ModuleDecompressor, ServesEveryDecodeOfOneInitialisation) {
  const std::vector<uint8_t> pixels = ChartPixels(160 * 160);
  const Bytes stream = tilechart::writer::Compress(pixels, 6);
  for (int round = 0; round < 3; ++round) {
    const Outcome outcome = InflateInto(tilechart::InflateTile, stream);
    ASSERT_EQ(outcome.result, SDK_OK);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), outcome.area.begin()));
  }
  // A second initialisation after this one's end gets a working one again.
  ASSERT_EQ(SDK_Exit(table_), SDK_OK);
  ASSERT_EQ(SDK_Init(SDK_HANDSHAKE, &table_), SDK_OK);
  EXPECT_EQ(InflateInto(tilechart::InflateTile, stream).result, SDK_OK);
}

#if defined(TILECHART_INFLATE_LIBDEFLATE)
// libdeflate's allocator hook lets a test refuse the decompressor's memory.
// No other libdeflate object may exist while it is swapped, which holds
// between tests.
void *RefuseMemory(size_t) { return nullptr; }

class RefusedDecompressorMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made before memory is refused: the chart writer compresses with
    // libdeflate too.
    stream_ = tilechart::writer::Compress(ChartPixels(100), 6);
    libdeflate_set_memory_allocator(RefuseMemory, std::free);
  }
  void TearDown() override { libdeflate_set_memory_allocator(std::malloc, std::free); }
  Bytes stream_;
};

TEST_F(RefusedDecompressorMemory, FailsInitAndLeavesNothingBehind) {
  const size_t baseline = tilechart::test::liveBlocks();
  OperationTable *table = reinterpret_cast<OperationTable *>(uintptr_t{0x1234});
  EXPECT_EQ(SDK_Init(SDK_HANDSHAKE, &table), SDK_ERR_MEMORY);
  EXPECT_EQ(table, reinterpret_cast<OperationTable *>(uintptr_t{0x1234}))
      << "the table variable is written only on success or after the table exists";
  EXPECT_EQ(tilechart::test::liveBlocks(), baseline) << "a failed SDK_Init left blocks behind";
  // Without a decompressor the module reports memory, as zlib would.
  const Bytes &stream = stream_;
  EXPECT_EQ(InflateInto(tilechart::InflateTile, stream).result, SDK_ERR_MEMORY);

  libdeflate_set_memory_allocator(std::malloc, std::free);
  ASSERT_EQ(SDK_Init(SDK_HANDSHAKE, &table), SDK_OK);
  EXPECT_EQ(InflateInto(tilechart::InflateTile, stream).result, SDK_OK);
  EXPECT_EQ(SDK_Exit(table), SDK_OK);
  EXPECT_EQ(tilechart::test::liveBlocks(), baseline);
  EXPECT_EQ(InflateInto(tilechart::InflateTile, stream).result, SDK_ERR_MEMORY)
      << "the decompressor outlived SDK_Exit";
}

#if defined(TILECHART_HAVE_INSTRUMENT)
// Each later failure of SDK_Init takes the decompressor back too: a decode
// afterwards finds none.
TEST(DecompressorOnFailedInit, IsFreedWhenATableBlockCannotBeHad) {
  const Bytes stream = tilechart::writer::Compress(ChartPixels(100), 6);
  for (unsigned nth : {2u, 3u}) {  // the table block, then the handshake block
    tcplat_reset_faults();
    const size_t baseline = tilechart::test::liveBlocks();
    tcplat_fail_alloc_at(nth);
    OperationTable *table = nullptr;
    EXPECT_EQ(SDK_Init(SDK_HANDSHAKE, &table), SDK_ERR_MEMORY) << nth;
    tcplat_reset_faults();
    EXPECT_EQ(tilechart::test::liveBlocks(), baseline) << nth;
    EXPECT_EQ(InflateInto(tilechart::InflateTile, stream).result, SDK_ERR_MEMORY) << nth;
  }
}
#endif
#endif

}  // namespace
