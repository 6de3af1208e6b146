#include "tile/block_restore.h"

namespace tilechart {

uint32_t RestoreAndSum(uint8_t *block, uint32_t length) {
  uint32_t sum = 0;
  for (uint32_t p = 0; p < length; p += 32) {
    block[p] = static_cast<uint8_t>(~block[p]);
    sum += block[p];
    if (length - p <= 32) break;  // p + 32 would pass the end (or wrap)
  }
  return sum;
}

}  // namespace tilechart
