// ReadTile: one tile block from the file into the host's buffer, restored,
// put in transit form and checked.

#include "base/operations.h"
#include "tile/block_restore.h"
#include "tile/tile_lookup.h"
#include "tile/transit_scramble.h"
#include "tilechart/platform.h"

namespace tilechart {

ResultCode SDK_CALL ReadTile(ChartHandle *handle, int32_t tileNumber, void *buffer) {
  // Outside the grid, or on a handle without a tile table, the buffer is
  // left untouched.
  const TileEntry *entry = FindTileEntry(handle, tileNumber);
  if (entry == nullptr) return SDK_ERR_RANGE;
  const uint32_t length = entry->blockLength;

  // A length the signed count cannot carry is a read that cannot succeed.
  if (length > 0x7FFFFFFFu) return SDK_ERR_READ;
  // An offset the signed seek cannot reach lies past the end of any file
  // that can be opened: nothing is there to read. The seek would fail and
  // leave the position where the last read ended, and the read would then
  // deliver those bytes as this tile.
  if (length != 0 && entry->blockOffset > 0x7FFFFFFFu) return SDK_ERR_READ;

  _llseek(handle->fileHandle, static_cast<LONG>(entry->blockOffset), FILE_BEGIN);
  const LONG got = _hread(handle->fileHandle, buffer, static_cast<LONG>(length));
  if (got != static_cast<LONG>(length)) return SDK_ERR_READ;

  auto *bytes = static_cast<uint8_t *>(buffer);
  const uint32_t sum = RestoreAndSum(bytes, length);
  ApplyTransitScramble(bytes, length, SDK_HANDSHAKE);

  // The comparison comes last: the buffer is in transit form either way.
  if (handle->tileChecksums != nullptr && handle->tileChecksums[tileNumber] != sum) {
    return SDK_ERR_DATA;
  }
  return SDK_OK;
}

}  // namespace tilechart
