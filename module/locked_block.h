// Releasing a block the module knows only by its locked address: the
// handshake block and the table (fixed), and a chart's record, bitmap
// information and checksums.
#pragma once

#include "tilechart/platform.h"

namespace tilechart {

// Unlocks and frees the block that the locked `address` starts.
inline void ReleaseLockedBlock(const void *address) {
  HGLOBAL block = GlobalHandle(address);
  GlobalUnlock(block);
  GlobalFree(block);
}

}  // namespace tilechart
