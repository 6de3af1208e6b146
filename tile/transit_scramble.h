// The transit scramble a tile buffer carries between ReadTile and
// DecodeTile: the 32-bit little-endian word at every offset 0, 32, 64, ...
// below length / 4 is xored with a key. Applying it twice with the same key
// and length restores the buffer, so this one function serves both ways.
#pragma once

#include <cstdint>

namespace tilechart {

void ApplyTransitScramble(uint8_t *buffer, uint32_t length, uint32_t key);

}  // namespace tilechart
