// The tile count of a header and whether the blocks sized from it fit.
#pragma once

#include <cstdint>
#include <optional>

#include "tilechart/tilechart.h"

namespace tilechart {

// Bytes per tile in the handle's tile table, the largest of the three
// per-tile sizes (index 8, table 20, checksums 4).
inline constexpr uint64_t kTileEntryBytes = sizeof(uint32_t) * 5;

// tilesAcross x tilesDown when every block sized from it (x 8, x 20, x 4)
// fits 32 bits; nullopt otherwise.
inline std::optional<uint32_t> IndexableTileCount(const ChartHeader &header) {
  const uint64_t count = uint64_t{header.tilesAcross} * uint64_t{header.tilesDown};
  if (count * kTileEntryBytes > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(count);
}

}  // namespace tilechart
