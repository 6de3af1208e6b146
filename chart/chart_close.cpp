// CloseChart: releases a handle whether its open succeeded or not.

#include "base/locked_block.h"
#include "base/operations.h"
#include "tilechart/platform.h"

namespace tilechart {
namespace {

// Releases what a handle holds (file, tile table, checksums, bitmap header,
// graphics object), each only if present.
void ReleaseChart(ChartHandle *handle) {
  if (handle->fileHandle != HFILE_ERROR) _lclose(handle->fileHandle);
  if (handle->tileTableBlock != nullptr) {
    // A table block whose lock failed was never locked: unlock only what
    // was locked.
    if (handle->tileTable != nullptr) GlobalUnlock(handle->tileTableBlock);
    GlobalFree(handle->tileTableBlock);
  }
  if (handle->tileChecksums != nullptr) ReleaseLockedBlock(handle->tileChecksums);
  if (handle->bitmapInfo != nullptr) ReleaseLockedBlock(handle->bitmapInfo);
  if (handle->graphicsObject != nullptr) DeleteObject(handle->graphicsObject);
}

}  // namespace

ResultCode SDK_CALL CloseChart(ChartHandle *handle) {
  // A null handle is outside the contract; it is ignored rather than
  // followed.
  if (handle == nullptr) return SDK_OK;
  ReleaseChart(handle);
  ReleaseLockedBlock(handle);
  return SDK_OK;
}

}  // namespace tilechart
