// The module's own state: the scratch block every decode copies its input
// into, and the instance handle the loader gave it. Nothing else is kept
// module-wide; each chart's state lives in its handle.
#pragma once

#include <cstdint>

#include "tilechart/platform.h"
#include "tilechart/tilechart.h"

namespace tilechart {

// The scratch block, null while the module is not initialised.
HGLOBAL ScratchBlock();
void SetScratchBlock(HGLOBAL block);

// Size of the scratch block: the longest tile block a decode accepts.
inline constexpr uint32_t kScratchBlockSize = SDK_MAX_TILE_BLOCK;

// Recorded at load; no operation reads it.
void RecordInstance(void *instance);

}  // namespace tilechart
