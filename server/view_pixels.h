// The pixels of one view tile and the operations that make them: colouring
// chart pixels through a palette, marking damaged chart tiles, and halving
// four tiles of one zoom level into one of the level below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/chart_drawing.h"
#include "host/palette_choice.h"
#include "server/tile_cache.h"
#include "server/zoom_levels.h"

namespace tilechart::server {

// kViewTileSize x kViewTileSize pixels, four bytes each (red, green, blue,
// alpha), top row first. Alpha is 0 beyond the chart image and 255 on it;
// reduced tiles along the image's edge have partial alpha.
struct ViewPixels : CachedItem {
  static constexpr std::size_t kBytes = std::size_t{kViewTileSize} * kViewTileSize * 4;
  std::vector<uint8_t> rgba = std::vector<uint8_t>(kBytes, 0);
  // Numbers of the damaged chart tiles under this view tile, in ascending
  // order, at most kDamagedListed of them; moreDamaged when there are more.
  static constexpr std::size_t kDamagedListed = 16;
  std::vector<int32_t> damaged;
  bool moreDamaged = false;
  std::size_t bytes() const noexcept override {
    return sizeof(*this) + rgba.capacity() + damaged.capacity() * sizeof(int32_t);
  }
};

// The colour a damaged chart pixel is drawn in (red and white stripes), as
// `render` draws it too.
using host::DamageColour;

// Halving: a view tile of the level below is made of the four tiles of this
// level it covers, quadrant by quadrant (0 to 3: top-left, top-right,
// bottom-left, bottom-right), so only one of them need be held at a time.
// Every output pixel is the mean of the 2 x 2 pixels beneath it, weighted
// by their alpha so the image's edge does not darken (host::BlockMean, the
// rule `render --reduce` follows). Start from a cleared
// tile (all transparent, nothing damaged); a quadrant beyond the image stays
// transparent.
void HalveInto(const ViewPixels &child, int quadrant, ViewPixels &out);
// After the last quadrant: the damaged list in order, without repeats.
void FinishDamagedList(ViewPixels &out);

}  // namespace tilechart::server
