// DecodeTile: a tile buffer in transit form becomes a bitmap block the host
// owns: BITMAPINFOHEADER, the tile palette, then the inflated pixels.

#include <cstring>

#include "base/bitmap_head.h"
#include "base/module_state.h"
#include "base/operations.h"
#include "tile/decompress.h"
#include "tile/tile_lookup.h"
#include "tile/transit_scramble.h"
#include "tilechart/platform.h"

namespace tilechart {

ResultCode SDK_CALL DecodeTile(ChartHandle *handle, int32_t tileNumber, void *buffer,
                               HGLOBAL *bitmapBlock) {
  // Outside the grid, or on a handle without a tile table, neither the
  // buffer nor the block variable is touched.
  const TileEntry *entry = FindTileEntry(handle, tileNumber);
  if (entry == nullptr) return SDK_ERR_RANGE;
  const uint32_t length = entry->blockLength;
  auto *stream = static_cast<uint8_t *>(buffer);

  // First, before anything can fail: from here the buffer is consumed.
  ApplyTransitScramble(stream, length, handle->handshakeCopy);

  // A block longer than the scratch block is never copied; no bitmap block
  // is made for it.
  if (length > kScratchBlockSize) {
    *bitmapBlock = nullptr;
    return SDK_ERR_DATA;
  }
  // Without a scratch block (the module is not initialised) there is
  // nowhere to decode from.
  HGLOBAL scratchBlock = ScratchBlock();
  if (scratchBlock == nullptr) {
    *bitmapBlock = nullptr;
    return SDK_ERR_MEMORY;
  }

  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, SDK_BITMAP_BLOCK_SIZE);
  *bitmapBlock = block;  // the host's from this moment, whatever follows
  if (block == nullptr) return SDK_ERR_MEMORY;

  auto *bitmap = static_cast<uint8_t *>(GlobalLock(block));
  if (bitmap == nullptr) return SDK_ERR_MEMORY;
  auto *scratch = static_cast<uint8_t *>(GlobalLock(scratchBlock));
  if (scratch == nullptr) {
    GlobalUnlock(block);
    return SDK_ERR_MEMORY;
  }

  const ChartHeader &header = handle->header;
  WriteBitmapHead(bitmap, header.tilePalette, header.tileWidth, header.tileHeight);
  uint8_t *pixels = bitmap + SDK_PIXEL_OFFSET;
  // Worked out from 65535: the block's last byte is never written.
  static_assert(SDK_PIXEL_ROOM == (SDK_BITMAP_BLOCK_SIZE - 1) - SDK_PIXEL_OFFSET);
  const uint32_t room = SDK_PIXEL_ROOM;

  if (length != 0) std::memcpy(scratch, stream, length);
  const ResultCode result = InflateTile(pixels, room, scratch, length);

  GlobalUnlock(scratchBlock);
  GlobalUnlock(block);
  return result;
}

}  // namespace tilechart
