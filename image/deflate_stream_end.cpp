#include "image/deflate_stream_end.h"

#include <array>

namespace tilechart::image {

namespace {

constexpr unsigned kMaxCodeLength = 15;
// Codes up to this long are looked up in one step; longer ones (rare: they
// are the least frequent symbols) are decoded bit by bit.
constexpr unsigned kFastBits = 10;
constexpr unsigned kLiteralLengthSymbols = 288;
constexpr unsigned kDistanceSymbols = 32;
constexpr unsigned kEndOfBlock = 256;

// Extra bits after each length symbol 257..285, and after each distance
// symbol 0..29.
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint8_t, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                    4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                    9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block stores its code-length code lengths.
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// Bits in the order the stream holds them: lowest bit of each byte first.
// Past the end it reads zeros and counts how far it went, so a damaged
// stream ends the walk instead of reading outside the data.
class BitReader {
 public:
  BitReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  // After this at least 57 bits are buffered.
  void Refill() {
    while (count_ <= 56) {
      const uint64_t byte = next_ < size_ ? data_[next_] : 0;
      bits_ |= byte << count_;
      ++next_;
      count_ += 8;
    }
  }
  uint32_t Peek(unsigned n) const {
    return static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
  }
  void Drop(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }
  uint32_t Take(unsigned n) {
    const uint32_t value = Peek(n);
    Drop(n);
    return value;
  }
  uint64_t position() const { return uint64_t{next_} * 8 - count_; }
  // Skips to the next byte boundary and then `bytes` more bytes.
  void AlignAndSkip(size_t bytes) {
    const uint64_t at = (position() + 7) / 8;
    next_ = static_cast<size_t>(at) + bytes;
    bits_ = 0;
    count_ = 0;
  }
  // Whether the walk has gone beyond the data by more than a refill's worth.
  bool overrun() const { return next_ > size_ + 8; }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t next_ = 0;
  uint64_t bits_ = 0;
  unsigned count_ = 0;
};

// A canonical Huffman code: a table for short codes, and counts and
// symbols sorted by code for the long ones.
class HuffmanCode {
 public:
  // False when the lengths over-subscribe the code.
  bool Build(const uint8_t *lengths, unsigned symbols) {
    std::array<uint16_t, kMaxCodeLength + 1> counts{};
    for (unsigned s = 0; s < symbols; ++s) ++counts[lengths[s]];
    counts[0] = 0;
    int left = 1;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
      left = left * 2 - counts[length];
      if (left < 0) return false;
    }
    std::array<uint16_t, kMaxCodeLength + 2> offsets{};
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
      offsets[length + 1] = static_cast<uint16_t>(offsets[length] + counts[length]);
    }
    counts_ = counts;
    for (unsigned s = 0; s < symbols; ++s) {
      if (lengths[s] != 0) sorted_[offsets[lengths[s]]++] = static_cast<uint16_t>(s);
    }
    fast_.fill(0);
    uint32_t code = 0;
    unsigned index = 0;
    for (unsigned length = 1; length <= kFastBits; ++length) {
      for (unsigned i = 0; i < counts_[length]; ++i, ++index, ++code) {
        const uint32_t reversed = Reverse(code, length);
        const auto entry = static_cast<uint16_t>(sorted_[index] | length << 9);
        for (uint32_t slot = reversed; slot < fast_.size(); slot += uint32_t{1} << length) {
          fast_[slot] = entry;
        }
      }
      code <<= 1;
    }
    return true;
  }

  // The next symbol, or -1 for bits that are no code.
  int Decode(BitReader &in) const {
    const uint16_t entry = fast_[in.Peek(kFastBits)];
    if (entry != 0) {
      in.Drop(entry >> 9);
      return entry & 0x1FF;
    }
    // Canonical decoding, one bit at a time, from the first length.
    const uint32_t bits = in.Peek(kMaxCodeLength);
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
      code |= static_cast<int>(bits >> (length - 1) & 1);
      const int count = counts_[length];
      if (code - first < count) {
        in.Drop(length);
        return sorted_[static_cast<size_t>(index + code - first)];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  static uint32_t Reverse(uint32_t code, unsigned length) {
    uint32_t reversed = 0;
    for (unsigned i = 0; i < length; ++i) reversed |= (code >> i & 1) << (length - 1 - i);
    return reversed;
  }

  std::array<uint16_t, 1u << kFastBits> fast_{};
  std::array<uint16_t, kMaxCodeLength + 1> counts_{};
  std::array<uint16_t, kLiteralLengthSymbols> sorted_{};
};

bool BuildFixed(HuffmanCode &literals, HuffmanCode &distances) {
  std::array<uint8_t, kLiteralLengthSymbols> lengths{};
  for (unsigned s = 0; s < kLiteralLengthSymbols; ++s) {
    lengths[s] = s < 144 ? 8 : (s < 256 ? 9 : (s < 280 ? 7 : 8));
  }
  std::array<uint8_t, kDistanceSymbols> distanceLengths{};
  distanceLengths.fill(5);
  return literals.Build(lengths.data(), kLiteralLengthSymbols) &&
         distances.Build(distanceLengths.data(), kDistanceSymbols);
}

bool ReadDynamic(BitReader &in, HuffmanCode &literals, HuffmanCode &distances) {
  in.Refill();
  const unsigned literalCount = in.Take(5) + 257;
  const unsigned distanceCount = in.Take(5) + 1;
  const unsigned lengthCodeCount = in.Take(4) + 4;
  if (literalCount > 286 || distanceCount > 30) return false;
  std::array<uint8_t, 19> codeLengthLengths{};
  in.Refill();
  for (unsigned i = 0; i < lengthCodeCount; ++i) {
    codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(in.Take(3));
  }
  HuffmanCode lengthCode;
  if (!lengthCode.Build(codeLengthLengths.data(), 19)) return false;

  std::array<uint8_t, 286 + 30> lengths{};
  const unsigned total = literalCount + distanceCount;
  unsigned at = 0;
  while (at < total) {
    in.Refill();
    const int symbol = lengthCode.Decode(in);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[at++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint8_t value = 0;
    unsigned repeat = 0;
    if (symbol == 16) {
      if (at == 0) return false;
      value = lengths[at - 1];
      repeat = 3 + in.Take(2);
    } else if (symbol == 17) {
      repeat = 3 + in.Take(3);
    } else {
      repeat = 11 + in.Take(7);
    }
    if (at + repeat > total) return false;
    for (unsigned i = 0; i < repeat; ++i) lengths[at++] = value;
  }
  if (lengths[kEndOfBlock] == 0) return false;
  return literals.Build(lengths.data(), literalCount) &&
         distances.Build(lengths.data() + literalCount, distanceCount);
}

// The symbols of one compressed block up to its end-of-block code.
bool SkipSymbols(BitReader &in, const HuffmanCode &literals, const HuffmanCode &distances) {
  for (;;) {
    if (in.overrun()) return false;
    // A length code, its extra bits, a distance code and its extra bits
    // take at most 48 bits.
    in.Refill();
    const int symbol = literals.Decode(in);
    if (symbol < 0) return false;
    if (symbol < static_cast<int>(kEndOfBlock)) continue;
    if (symbol == static_cast<int>(kEndOfBlock)) return true;
    if (symbol > 285) return false;
    in.Drop(kLengthExtra[static_cast<size_t>(symbol - 257)]);
    const int distance = distances.Decode(in);
    if (distance < 0 || distance >= 30) return false;
    in.Drop(kDistanceExtra[static_cast<size_t>(distance)]);
  }
}

}  // namespace

std::optional<DeflateStreamEnd> FindDeflateStreamEnd(const uint8_t *data, size_t size) {
  BitReader in(data, size);
  HuffmanCode literals;
  HuffmanCode distances;
  static const auto fixed = [] {
    struct Fixed {
      HuffmanCode literals, distances;
    } codes;
    BuildFixed(codes.literals, codes.distances);
    return codes;
  }();
  const uint64_t sizeBits = uint64_t{size} * 8;
  for (;;) {
    in.Refill();
    const uint64_t header = in.position();
    const bool final = in.Take(1) != 0;
    const uint32_t type = in.Take(2);
    if (type == 0) {
      in.AlignAndSkip(0);
      in.Refill();
      const uint32_t length = in.Take(16);
      const uint32_t inverse = in.Take(16);
      if ((length ^ 0xFFFFu) != inverse) return std::nullopt;
      in.AlignAndSkip(length);
    } else if (type == 1) {
      if (!SkipSymbols(in, fixed.literals, fixed.distances)) return std::nullopt;
    } else if (type == 2) {
      if (!ReadDynamic(in, literals, distances) || !SkipSymbols(in, literals, distances)) {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
    const uint64_t end = in.position();
    if (end > sizeBits) return std::nullopt;
    if (final) {
      if ((end + 7) / 8 != size) return std::nullopt;
      return DeflateStreamEnd{header, end};
    }
  }
}

}  // namespace tilechart::image
