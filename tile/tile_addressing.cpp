// Grid positions to tile numbers, and tile lengths. The tile index holds the
// bottom row of the grid first; hosts count rows from the top.

#include "base/operations.h"
#include "tile/tile_lookup.h"

namespace tilechart {

ResultCode SDK_CALL GetTileNumber(ChartHandle *handle, int32_t column, int32_t row,
                                  int32_t *tileNumber) {
  if (handle == nullptr) return SDK_ERR_DATA;
  const uint32_t across = handle->header.tilesAcross;
  const uint32_t down = handle->header.tilesDown;
  if (row < 0 || static_cast<uint32_t>(row) >= down) return SDK_ERR_RANGE;
  if (column < 0 || static_cast<uint32_t>(column) >= across) return SDK_ERR_RANGE;
  // 32-bit wrapping arithmetic, done on unsigned words.
  const uint32_t number =
      (down - 1u - static_cast<uint32_t>(row)) * across + static_cast<uint32_t>(column);
  *tileNumber = static_cast<int32_t>(number);
  return SDK_OK;
}

ResultCode SDK_CALL GetTileLength(ChartHandle *handle, int32_t tileNumber, uint32_t *length) {
  // Outside the grid, or on a handle without a tile table, nothing is read
  // and the length is left as it was.
  const TileEntry *entry = FindTileEntry(handle, tileNumber);
  if (entry == nullptr) return SDK_ERR_RANGE;
  *length = entry->blockLength;
  return SDK_OK;
}

}  // namespace tilechart
