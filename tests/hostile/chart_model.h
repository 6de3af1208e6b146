// What the module must answer for any chart bytes, worked out from the file
// format alone: where each section starts, what a read from the file can
// deliver, and what a tile block restores and inflates to. Written without
// the module's code, so the damage tests compare two independent readings
// of the same rules.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tilechart/tilechart.h"

namespace tilechart::test::hostile {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kHeaderBytes = 2668;
inline constexpr uint32_t kLargestSeek = 0x7FFFFFFF;  // a 32-bit signed file position
inline constexpr uint32_t kScratchBytes = 65536;

// Expected results for one tile: ReadTile, then (when the read was not
// short) DecodeTile and whether it delivers a bitmap block.
struct TileOutcome {
  uint32_t length = 0;
  ResultCode read = SDK_OK;
  ResultCode decode = SDK_OK;
  bool block = true;
  bool operator==(const TileOutcome &) const = default;
};

struct ChartOutcome {
  ResultCode open = SDK_OK;
  std::vector<TileOutcome> tiles;  // on SDK_OK only, in tile-number order
};

inline uint32_t WordAt(const Bytes &file, size_t at) {
  return uint32_t{file[at]} | uint32_t{file[at + 1]} << 8 | uint32_t{file[at + 2]} << 16 |
         uint32_t{file[at + 3]} << 24;
}

// A move from `position` by a signed distance; a target before the start
// or beyond what a 32-bit position holds leaves the position where it was.
inline int64_t SeekFrom(int64_t position, uint32_t storedDistance) {
  const int64_t target = position + static_cast<int32_t>(storedDistance);
  return target < 0 || target > kLargestSeek ? position : target;
}

// Whether `count` bytes can be read in full from `position`.
inline bool ReadsInFull(const Bytes &file, int64_t position, uint64_t count) {
  return static_cast<uint64_t>(position) + count <= file.size();
}

// The tile block's zlib stream inflated into the pixel room, as a decode
// does; SDK_OK when the whole stream fits.
inline ResultCode InflateResult(const Bytes &stream) {
  std::vector<uint8_t> room(SDK_PIXEL_ROOM);
  uLongf produced = SDK_PIXEL_ROOM;
  const int z = uncompress(room.data(), &produced, stream.empty() ? room.data() : stream.data(),
                           static_cast<uLong>(stream.size()));
  return z == Z_OK ? SDK_OK : SDK_ERR_DATA;
}

inline TileOutcome PredictTile(const Bytes &file, uint32_t version, uint32_t length,
                               uint32_t offset, const uint32_t *checksum) {
  TileOutcome tile;
  tile.length = length;
  // A block the signed count or the signed seek cannot reach reads nothing.
  if (length > kLargestSeek || (length != 0 && offset > kLargestSeek) ||
      (length != 0 && !ReadsInFull(file, offset, length))) {
    tile.read = SDK_ERR_READ;
    tile.block = false;
    return tile;
  }
  Bytes stream(file.begin() + (length == 0 ? 0 : offset),
               file.begin() + (length == 0 ? 0 : offset + length));
  uint32_t sum = 0;
  for (size_t p = 0; p < stream.size(); p += 32) {
    stream[p] = static_cast<uint8_t>(~stream[p]);
    sum += stream[p];
  }
  tile.read = version >= 4 && *checksum != sum ? SDK_ERR_DATA : SDK_OK;
  if (length > kScratchBytes) {
    tile.decode = SDK_ERR_DATA;
    tile.block = false;
  } else {
    tile.decode = InflateResult(stream);
  }
  return tile;
}

inline ChartOutcome Predict(const Bytes &file) {
  ChartOutcome outcome;
  if (file.size() < kHeaderBytes) {
    outcome.open = SDK_ERR_READ;
    return outcome;
  }
  const uint32_t version = WordAt(file, 0x008);
  if (WordAt(file, 0x004) != 3 || version > 11 || version < 1) {
    outcome.open = SDK_ERR_FORMAT;
    return outcome;
  }
  const uint64_t count = uint64_t{WordAt(file, 0x1CC)} * WordAt(file, 0x1D0);
  if (count == 0 || count * 20 > UINT32_MAX) {
    outcome.open = SDK_ERR_FORMAT;
    return outcome;
  }
  int64_t position = SeekFrom(kHeaderBytes, WordAt(file, 0xA5C));
  position = SeekFrom(position, WordAt(file, 0xA68));
  const int64_t indexAt = position;
  if (!ReadsInFull(file, indexAt, count * 8)) {
    outcome.open = SDK_ERR_READ;
    return outcome;
  }
  const int64_t checksumsAt = indexAt + static_cast<int64_t>(count * 8);
  if (version >= 4 && !ReadsInFull(file, checksumsAt, count * 4)) {
    outcome.open = SDK_ERR_READ;
    return outcome;
  }
  for (uint64_t n = 0; n < count; ++n) {
    const size_t entry = static_cast<size_t>(indexAt + static_cast<int64_t>(n * 8));
    uint32_t checksum = 0;
    if (version >= 4)
      checksum = WordAt(file, static_cast<size_t>(checksumsAt + static_cast<int64_t>(n * 4)));
    outcome.tiles.push_back(
        PredictTile(file, version, WordAt(file, entry), WordAt(file, entry + 4), &checksum));
  }
  return outcome;
}

}  // namespace tilechart::test::hostile
