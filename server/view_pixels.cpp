#include "server/view_pixels.h"

#include <algorithm>

namespace tilechart::server {

namespace {

void HalveQuadrant(const ViewPixels &child, ViewPixels &out, std::size_t left, std::size_t top) {
  constexpr std::size_t n = kViewTileSize;
  const uint8_t *in = child.rgba.data();
  for (std::size_t y = 0; y < n / 2; ++y) {
    uint8_t *row = out.rgba.data() + ((top + y) * n + left) * 4;
    for (std::size_t x = 0; x < n / 2; ++x) {
      const uint8_t *p[4] = {in + ((2 * y) * n + 2 * x) * 4, in + ((2 * y) * n + 2 * x + 1) * 4,
                             in + ((2 * y + 1) * n + 2 * x) * 4,
                             in + ((2 * y + 1) * n + 2 * x + 1) * 4};
      host::BlockMean mean;
      for (const uint8_t *q : p) mean.Add(q);
      mean.Write(row + x * 4);
    }
  }
}

}  // namespace

void HalveInto(const ViewPixels &child, int quadrant, ViewPixels &out) {
  constexpr std::size_t half = kViewTileSize / 2;
  const auto q = static_cast<std::size_t>(quadrant);
  HalveQuadrant(child, out, q % 2 * half, q / 2 * half);
  out.moreDamaged = out.moreDamaged || child.moreDamaged;
  out.damaged.insert(out.damaged.end(), child.damaged.begin(), child.damaged.end());
}

void FinishDamagedList(ViewPixels &out) {
  std::sort(out.damaged.begin(), out.damaged.end());
  out.damaged.erase(std::unique(out.damaged.begin(), out.damaged.end()), out.damaged.end());
  if (out.damaged.size() > ViewPixels::kDamagedListed) {
    out.damaged.resize(ViewPixels::kDamagedListed);
    out.moreDamaged = true;
  }
  out.damaged.shrink_to_fit();
}

}  // namespace tilechart::server
