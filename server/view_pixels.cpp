#include "server/view_pixels.h"

#include <algorithm>

namespace tilechart::server {

namespace {

// Whether every pixel of the row (n pixels) is opaque.
bool Opaque(const uint8_t *row, std::size_t n) {
  uint8_t all = 255;
  for (std::size_t x = 0; x < n; ++x) all &= row[x * 4 + 3];
  return all == 255;
}

void HalveQuadrant(const ViewPixels &child, ViewPixels &out, std::size_t left, std::size_t top) {
  constexpr std::size_t n = kViewTileSize;
  const uint8_t *in = child.rgba.data();
  for (std::size_t y = 0; y < n / 2; ++y) {
    uint8_t *row = out.rgba.data() + ((top + y) * n + left) * 4;
    const uint8_t *upper = in + (2 * y) * n * 4;
    const uint8_t *lower = upper + n * 4;
    // Inside the image every pixel is opaque: the weighted mean is then
    // exactly the plain one, without its divisions, made a byte at a time
    // for the whole row (alpha comes out 255).
    if (Opaque(upper, n) && Opaque(lower, n)) {
      for (std::size_t i = 0; i < n / 2 * 4; ++i) {
        const std::size_t j = i / 4 * 8 + i % 4;
        row[i] = static_cast<uint8_t>((upper[j] + upper[j + 4] + lower[j] + lower[j + 4] + 2) / 4);
      }
      continue;
    }
    for (std::size_t x = 0; x < n / 2; ++x) {
      const uint8_t *p[4] = {upper + 2 * x * 4, upper + (2 * x + 1) * 4, lower + 2 * x * 4,
                             lower + (2 * x + 1) * 4};
      uint8_t *o = row + x * 4;
      if ((p[0][3] & p[1][3] & p[2][3] & p[3][3]) == 255) {
        for (int c = 0; c < 3; ++c) {
          o[c] = static_cast<uint8_t>((p[0][c] + p[1][c] + p[2][c] + p[3][c] + 2) / 4);
        }
        o[3] = 255;
        continue;
      }
      host::BlockMean mean;
      for (const uint8_t *q : p) mean.Add(q);
      mean.Write(o);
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
