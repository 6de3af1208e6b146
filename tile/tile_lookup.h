// Finding a tile's entry in a handle, without reading outside its tables.
#pragma once

#include "chart/tile_count.h"
#include "tilechart/tilechart.h"

namespace tilechart {

// The tile table entry of tile `n`, or null when the handle has no tile
// table (its open failed early) or `n` lies outside 0 to tile count - 1.
inline const TileEntry *FindTileEntry(const ChartHandle *handle, int32_t n) {
  if (handle == nullptr || handle->tileTable == nullptr || n < 0) return nullptr;
  const std::optional<uint32_t> count = IndexableTileCount(handle->header);
  if (!count || static_cast<uint32_t>(n) >= *count) return nullptr;
  return &handle->tileTable[n];
}

}  // namespace tilechart
