// The two byte-level transforms of a tile block: the complemented bytes at
// multiples of 32 (with their checksum) and the transit scramble, whose
// reach is a quarter of the block.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tile/block_restore.h"
#include "tile/transit_scramble.h"

namespace {

using tilechart::ApplyTransitScramble;
using tilechart::RestoreAndSum;

std::vector<uint32_t> ChangedOffsets(const std::vector<uint8_t> &before,
                                     const std::vector<uint8_t> &after) {
  std::vector<uint32_t> changed;
  for (uint32_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i]) changed.push_back(i);
  }
  return changed;
}

TEST(RestoreAndSum, ComplementsOnlyMultiplesOf32) {
  struct Case {
    uint32_t length;
    std::vector<uint32_t> restored;
  };
  for (const Case &c : {Case{0, {}}, Case{1, {0}}, Case{20, {0}}, Case{32, {0}}, Case{33, {0, 32}},
                        Case{100, {0, 32, 64, 96}}}) {
    std::vector<uint8_t> block(c.length, 0x10);
    const std::vector<uint8_t> before = block;
    const uint32_t sum = RestoreAndSum(block.data(), c.length);
    EXPECT_EQ(ChangedOffsets(before, block), c.restored) << c.length;
    // Each restored byte is 0xEF.
    EXPECT_EQ(sum, 0xEFu * c.restored.size()) << c.length;
  }
}

TEST(RestoreAndSum, SumsRestoredBytesOnly) {
  std::vector<uint8_t> block(64, 0);
  block[0] = 0xFF;   // restores to 0: contributes nothing
  block[32] = 0x00;  // restores to 0xFF
  block[5] = 0x77;   // not at a multiple of 32: not summed
  EXPECT_EQ(RestoreAndSum(block.data(), 64), 0xFFu);
  block.assign(64, 0);
  block[5] = 0x12;
  EXPECT_EQ(RestoreAndSum(block.data(), 64), 0x1FEu) << "bytes off the grid leave the sum alone";
}

TEST(TransitScramble, TouchesWordsBelowAQuarterOfTheLength) {
  struct Case {
    uint32_t length;
    std::vector<uint32_t> words;  // offsets of the words changed
  };
  std::vector<uint32_t> first32;
  for (uint32_t p = 0; p < 1024; p += 32) first32.push_back(p);
  for (const Case &c : {Case{3, {}}, Case{4, {0}}, Case{100, {0}}, Case{131, {0}},
                        Case{132, {0, 32}}, Case{4096, first32}}) {
    std::vector<uint8_t> buffer(c.length);
    for (uint32_t i = 0; i < c.length; ++i) buffer[i] = static_cast<uint8_t>(i * 13);
    const std::vector<uint8_t> before = buffer;
    ApplyTransitScramble(buffer.data(), c.length, 0x7C1E5A3Du);
    std::vector<uint32_t> expected;
    for (uint32_t word : c.words) {
      for (uint32_t k = 0; k < 4; ++k) expected.push_back(word + k);
    }
    EXPECT_EQ(ChangedOffsets(before, buffer), expected) << c.length;
    ApplyTransitScramble(buffer.data(), c.length, 0x7C1E5A3Du);
    EXPECT_EQ(buffer, before) << "a second pass restores the buffer (" << c.length << ")";
  }
}

TEST(TransitScramble, XorsTheLittleEndianWord) {
  std::vector<uint8_t> buffer(8, 0);
  ApplyTransitScramble(buffer.data(), 8, 0x11223344u);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0}));
}

}  // namespace
