#include "tile/transit_scramble.h"

namespace tilechart {

void ApplyTransitScramble(uint8_t *buffer, uint32_t length, uint32_t key) {
  if (length < 4) return;
  // Only words starting in the first quarter of the block are touched; each
  // lies wholly inside the block since p < length / 4.
  const uint32_t bound = length / 4;
  for (uint32_t p = 0; p < bound; p += 32) {
    // Byte by byte, low byte first: the little-endian word, whatever the
    // host's byte order.
    buffer[p + 0] ^= static_cast<uint8_t>(key);
    buffer[p + 1] ^= static_cast<uint8_t>(key >> 8);
    buffer[p + 2] ^= static_cast<uint8_t>(key >> 16);
    buffer[p + 3] ^= static_cast<uint8_t>(key >> 24);
  }
}

}  // namespace tilechart
