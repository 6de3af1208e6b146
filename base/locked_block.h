// Blocks the module keeps locked and knows by their address: the handshake
// block and the table (fixed), and a chart's record, bitmap information,
// checksums and, during the open, its index.
#pragma once

#include "tilechart/platform.h"

namespace tilechart {

// Allocates a block of `bytes` with `flags` and locks it: the address, or
// null when either step fails, and then no block is left behind.
inline void *AllocateLockedBlock(UINT flags, SIZE_T bytes) {
  HGLOBAL block = GlobalAlloc(flags, bytes);
  if (block == nullptr) return nullptr;
  void *address = GlobalLock(block);
  if (address == nullptr) GlobalFree(block);
  return address;
}

// Unlocks and frees the block that the locked `address` starts.
inline void ReleaseLockedBlock(const void *address) {
  HGLOBAL block = GlobalHandle(address);
  GlobalUnlock(block);
  GlobalFree(block);
}

}  // namespace tilechart
