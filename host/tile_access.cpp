// Getting one tile: number, length, read, decode, copy out, free the block.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/tilechart_host.h"
#include "tilechart/platform.h"

namespace tilechart::host {
namespace {

TileOutcome &Fail(TileOutcome &outcome, TileStep step, ResultCode code) {
  outcome.failedStep = step;
  outcome.code = code;
  return outcome;
}

// Copies the header and pixels out of a bitmap block's locked bytes into
// the Tile in `context` (or nowhere when it is null).
bool CopyToTile(const uint8_t *bytes, uint32_t tileWidth, uint32_t tileHeight, void *context) {
  auto *tile = static_cast<Tile *>(context);
  if (tile != nullptr) {
    std::memcpy(&tile->header, bytes, sizeof tile->header);
    const size_t pixelCount = size_t{tileWidth} * tileHeight;
    tile->pixels.assign(bytes + SDK_PIXEL_OFFSET, bytes + SDK_PIXEL_OFFSET + pixelCount);
  }
  return true;
}

// Copies the TileRegion in `context` out of a bitmap block's rows (bottom
// row first), top row first; false when the region is not inside the tile.
bool CopyRegion(const uint8_t *bytes, uint32_t tileWidth, uint32_t tileHeight, void *context) {
  const auto *region = static_cast<const TileRegion *>(context);
  if (region->left > tileWidth || region->width > tileWidth - region->left ||
      region->top > tileHeight || region->height > tileHeight - region->top) {
    return false;
  }
  // The region's top row is the bitmap's row tileHeight - 1 - top.
  const uint8_t *row =
      bytes + SDK_PIXEL_OFFSET + size_t{tileHeight - 1 - region->top} * tileWidth + region->left;
  uint8_t *out = region->out;
  for (uint32_t y = 0; y < region->height; ++y) {
    std::memcpy(out, row, region->width);
    out += region->stride;
    row -= tileWidth;
  }
  return true;
}

// Locks a bitmap block DecodeTile delivered and hands its bytes to `copy`.
// False when the block cannot be locked or cannot hold the tile.
bool CopyBitmap(HGLOBAL block, uint32_t tileWidth, uint32_t tileHeight, Chart::CopyOut copy,
                void *context) {
  const auto *bytes = static_cast<const uint8_t *>(GlobalLock(block));
  if (bytes == nullptr) return false;
  const uint64_t pixelCount = uint64_t{tileWidth} * tileHeight;
  const bool fits = pixelCount <= SDK_PIXEL_ROOM;
  bool copied = false;
  try {
    copied = fits && copy(bytes, tileWidth, tileHeight, context);
  } catch (...) {
    GlobalUnlock(block);
    throw;
  }
  GlobalUnlock(block);
  return copied;
}

}  // namespace

std::string TileOutcome::Describe() const {
  std::string text = number >= 0 ? "tile " + std::to_string(number) + " " : "";
  text += "(column " + std::to_string(column) + ", row " + std::to_string(row) + "): ";
  switch (failedStep) {
    case TileStep::kNone:
      return text + "sound";
    case TileStep::kRead:
      return text + "short read: the file ends before the tile's " + std::to_string(length) +
             "-byte block does (" + ResultName(code) + ")";
    case TileStep::kChecksum:
      return text + "checksum mismatch: the block does not match its stored checksum (" +
             ResultName(code) + ")";
    case TileStep::kDecode:
      return text + "damaged stream: the compressed pixels cannot be decoded into a tile (" +
             ResultName(code) + ")";
    case TileStep::kTooLong:
      return text + "block too long: " + std::to_string(length) + " bytes, more than the " +
             std::to_string(SDK_MAX_TILE_BLOCK) + " a tile can be decoded from";
    case TileStep::kNumber:
    case TileStep::kMemory:
      break;
  }
  return text + TileStepName(failedStep) + ": " + ResultMessage(code);
}

TileOutcome Chart::CheckTile(int32_t column, int32_t row, Tile *tile) const noexcept {
  TileOutcome outcome = Check(column, row, CopyToTile, tile);
  if (outcome.ok() && tile != nullptr) {
    tile->number = outcome.number;
    tile->column = column;
    tile->row = row;
  }
  return outcome;
}

TileOutcome Chart::CheckTileTopDown(int32_t column, int32_t row, uint8_t *out,
                                    size_t stride) const noexcept {
  const TileRegion whole{0, 0, info().tileWidth, info().tileHeight, out, stride};
  return Check(column, row, CopyRegion, const_cast<TileRegion *>(&whole));
}

TileOutcome Chart::CheckTileRegion(int32_t column, int32_t row,
                                   const TileRegion &region) const noexcept {
  return Check(column, row, CopyRegion, const_cast<TileRegion *>(&region));
}

TileOutcome Chart::Check(int32_t column, int32_t row, CopyOut copy, void *context) const noexcept {
  TileOutcome outcome;
  outcome.column = column;
  outcome.row = row;
  if (handle_ == nullptr) return Fail(outcome, TileStep::kNumber, SDK_ERR_OPEN);
  const OperationTable &table = module_->table();

  int32_t number = -1;
  ResultCode result = table.GetTileNumber(handle_, column, row, &number);
  if (result != SDK_OK) return Fail(outcome, TileStep::kNumber, result);
  outcome.number = number;
  table.GetTileLength(handle_, number, &outcome.length);

  // The module decodes a block only after copying it whole into its
  // 64 KiB scratch block; a longer one can never become a bitmap.
  if (outcome.length > SDK_MAX_TILE_BLOCK) return Fail(outcome, TileStep::kTooLong, SDK_ERR_DATA);

  // One buffer a thread, made once and never cleared: every tile that gets
  // here fits it, and ReadTile fills what the tile uses.
  thread_local std::unique_ptr<uint8_t[]> buffer;
  if (!buffer) {
    buffer.reset(new (std::nothrow) uint8_t[SDK_MAX_TILE_BLOCK]);
    if (!buffer) return Fail(outcome, TileStep::kMemory, kErrHostMemory);
  }
  result = table.ReadTile(handle_, number, buffer.get());
  if (result == SDK_ERR_DATA) return Fail(outcome, TileStep::kChecksum, result);
  if (result != SDK_OK) return Fail(outcome, TileStep::kRead, result);

  // From here the block, once delivered, is ours to free whatever happens.
  HGLOBAL block = nullptr;
  result = table.DecodeTile(handle_, number, buffer.get(), &block);
  if (result == SDK_OK) {
    const ChartInfo &chart = info();
    try {
      if (!CopyBitmap(block, chart.tileWidth, chart.tileHeight, copy, context)) {
        result = SDK_ERR_MEMORY;
      }
    } catch (const std::bad_alloc &) {
      result = kErrHostMemory;
    }
  }
  if (block != nullptr) GlobalFree(block);
  if (result == SDK_ERR_DATA) return Fail(outcome, TileStep::kDecode, result);
  if (result != SDK_OK) return Fail(outcome, TileStep::kMemory, result);
  return outcome;
}

Tile Chart::ReadTile(int32_t column, int32_t row) const {
  live();
  Tile tile;
  const TileOutcome outcome = CheckTile(column, row, &tile);
  if (!outcome.ok()) throw HostError(outcome.code, path_ + ": " + outcome.Describe());
  return tile;
}

}  // namespace tilechart::host
