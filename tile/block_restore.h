// Restoring a stored tile block: every byte at a multiple of 32 is stored
// complemented.
#pragma once

#include <cstdint>

namespace tilechart {

// Complements back every byte at a multiple of 32 below `length` and
// returns the sum of the restored bytes, wrapping at 32 bits: the block's
// checksum.
uint32_t RestoreAndSum(uint8_t *block, uint32_t length);

}  // namespace tilechart
