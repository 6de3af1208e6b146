// OpenChart and the load behind it.

#include "chart/chart_open.h"

#include <cstring>

#include "base/bitmap_head.h"
#include "base/locked_block.h"
#include "base/operations.h"
#include "chart/derived_values.h"
#include "chart/palettes.h"
#include "chart/tile_count.h"
#include "tilechart/platform.h"

namespace tilechart {
namespace {

// Length of `path` when it fits the handle's path field with its zero;
// reads no further than the field.
bool FitsPathField(const char *path, size_t *length) {
  for (size_t i = 0; i < SDK_PATH_FIELD_SIZE; ++i) {
    if (path[i] == '\0') {
      *length = i;
      return true;
    }
  }
  return false;
}

bool ReadExactly(HFILE file, void *buffer, uint32_t count) {
  return _lread(file, buffer, count) == count;
}

void SkipForward(HFILE file, uint32_t distance) {
  // The stored word is a signed 32-bit distance; where it lands is not
  // examined, a short read later tells.
  _llseek(file, static_cast<LONG>(distance), FILE_CURRENT);
}

// The temporary index block: it lives only inside the load, and goes on
// every path out of it.
struct IndexBlock {
  void *address = nullptr;
  ~IndexBlock() {
    if (address != nullptr) ReleaseLockedBlock(address);
  }
};

// The prepared bitmap information: the tile palette under a header without
// a size.
ResultCode PrepareBitmapInfo(ChartHandle *handle) {
  void *address = AllocateLockedBlock(GMEM_FIXED, sizeof(ChartBitmapInfo));
  if (address == nullptr) return SDK_ERR_MEMORY;
  handle->bitmapInfo = static_cast<ChartBitmapInfo *>(address);
  WriteBitmapHead(handle->bitmapInfo, handle->header.tilePalette, 0, 0);
  return SDK_OK;
}

// The tile index, read whole into the temporary index block.
ResultCode ReadIndex(HFILE file, uint32_t count, IndexBlock &index) {
  index.address = AllocateLockedBlock(GMEM_MOVEABLE, SIZE_T{count} * sizeof(TileIndexEntry));
  if (index.address == nullptr) return SDK_ERR_MEMORY;
  if (!ReadExactly(file, index.address, count * uint32_t{sizeof(TileIndexEntry)})) {
    return SDK_ERR_READ;
  }
  return SDK_OK;
}

// The handle's tile table, filled from the index. The table block is the
// handle's as soon as it exists, locked or not.
ResultCode BuildTileTable(ChartHandle *handle, uint32_t count, const IndexBlock &index) {
  handle->tileTableBlock =
      GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T{count} * sizeof(TileEntry));
  if (handle->tileTableBlock == nullptr) return SDK_ERR_MEMORY;
  handle->tileTable = static_cast<TileEntry *>(GlobalLock(handle->tileTableBlock));
  if (handle->tileTable == nullptr) return SDK_ERR_MEMORY;

  const auto *entries = static_cast<const uint8_t *>(index.address);
  for (uint32_t n = 0; n < count; ++n) {
    TileIndexEntry entry;
    std::memcpy(&entry, entries + SIZE_T{n} * sizeof entry, sizeof entry);
    handle->tileTable[n].blockLength = entry.blockLength;
    handle->tileTable[n].blockOffset = entry.blockOffset;
  }
  return SDK_OK;
}

// The checksum table, from version 4 on. Only its address is kept in the
// handle, so a block that cannot be locked goes at once.
ResultCode ReadChecksums(ChartHandle *handle, HFILE file, uint32_t count) {
  handle->tileChecksums = nullptr;
  if (handle->header.formatVersion < 4) return SDK_OK;
  void *checksums = AllocateLockedBlock(GMEM_MOVEABLE, SIZE_T{count} * sizeof(uint32_t));
  if (checksums == nullptr) return SDK_ERR_MEMORY;
  handle->tileChecksums = static_cast<uint32_t *>(checksums);
  if (!ReadExactly(file, handle->tileChecksums, count * uint32_t{sizeof(uint32_t)})) {
    return SDK_ERR_READ;
  }
  return SDK_OK;
}

// Everything after the header checks, a step per block; the caller holds
// the index block, so it is released on every path.
ResultCode LoadTables(ChartHandle *handle, IndexBlock &index) {
  ChartHeader &header = handle->header;
  const HFILE file = handle->fileHandle;

  ApplyVersionDefaults(handle);
  std::memset(handle->hostScratchWords, 0, sizeof handle->hostScratchWords);

  if (const ResultCode result = PrepareBitmapInfo(handle); result != SDK_OK) return result;

  SkipForward(file, header.leadSkip1);
  SkipForward(file, header.leadSkip2);

  handle->verticalPadding =
      static_cast<int32_t>(header.tileHeight * header.tilesDown - header.imageHeight);

  // A grid whose blocks would not fit 32 bits, or an empty one, cannot be
  // indexed: refused before anything is sized from it.
  const std::optional<uint32_t> tileCount = IndexableTileCount(header);
  if (!tileCount || *tileCount == 0) return SDK_ERR_FORMAT;
  const uint32_t count = *tileCount;

  if (const ResultCode result = ReadIndex(file, count, index); result != SDK_OK) return result;
  if (const ResultCode result = BuildTileTable(handle, count, index); result != SDK_OK) {
    return result;
  }
  if (const ResultCode result = ReadChecksums(handle, file, count); result != SDK_OK) {
    return result;
  }

  SkipForward(file, header.trailerSkip1);
  SkipForward(file, header.trailerSkip2);

  DeriveGrayLevels(handle);
  ApplyStandardPaletteMap(handle);
  return SDK_OK;
}

}  // namespace

ResultCode LoadChart(ChartHandle *handle, const char *path) {
  // A null path, or one the path field cannot hold with its zero, is
  // refused before anything is written.
  size_t pathLength = 0;
  if (path == nullptr || !FitsPathField(path, &pathLength)) return SDK_ERR_OPEN;
  std::memcpy(handle->path, path, pathLength + 1);

  handle->fileHandle = OpenFile(path, &handle->openFileRecord, OF_READ);
  if (handle->fileHandle == HFILE_ERROR) return SDK_ERR_OPEN;

  if (!ReadExactly(handle->fileHandle, &handle->header, sizeof(ChartHeader))) {
    return SDK_ERR_READ;
  }
  const ChartHeader &header = handle->header;
  if (header.fileKind != SDK_FILE_KIND) return SDK_ERR_FORMAT;
  if (header.formatVersion > SDK_MAX_VERSION || header.formatVersion < SDK_MIN_VERSION) {
    return SDK_ERR_FORMAT;
  }

  ResultCode result;
  {
    IndexBlock index;
    result = LoadTables(handle, index);
  }  // the temporary index block is gone here, on every path
  if (result != SDK_OK) return result;

  DeriveChartValues(handle);
  return SDK_OK;
}

ResultCode SDK_CALL OpenChart(const OperationTable *table, ChartHandle **out, const char *path) {
  // Without a table to reach the handshake word, or a variable to publish
  // the handle in, there is nothing to open into.
  if (table == nullptr || table->handshakeBlock == nullptr || out == nullptr) {
    return SDK_ERR_OPEN;
  }

  auto *handle = static_cast<ChartHandle *>(
      AllocateLockedBlock(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(ChartHandle)));
  if (handle == nullptr) return SDK_ERR_MEMORY;

  *out = handle;
  handle->fileHandle = HFILE_ERROR;
  handle->handshakeCopy = *table->handshakeBlock;
  return LoadChart(handle, path);
}

}  // namespace tilechart
