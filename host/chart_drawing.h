// How a chart is drawn as a picture, the same in every host that draws one
// (`tilechart render` and the web server's view): the colour of a damaged
// tile, and the reduction of a block of pixels to one.
//
// Why the mean: chart images are drawn in few colours with thin lines and
// small text. Keeping one pixel of a block (nearest neighbour) breaks lines
// into dots and text into noise, and keeping the commonest colour drops
// thin lines altogether. The mean of the colours (in their stored values,
// not in linear light, which would make dark ink fade faster) lets lines
// and text thin out to lighter strokes the way a printed chart looks from
// further away, and it is cheap.
#pragma once

#include <cstdint>

#include "host/palette_choice.h"

namespace tilechart::host {

// The colour a damaged chart pixel is drawn in: diagonal red and white
// stripes 8 pixels wide, laid by chart pixel position so they run on across
// tiles and view tiles. They stay visible when reduced (as pink).
Colour DamageColour(uint64_t chartX, uint64_t chartY);

// One output pixel of a reduction: the mean of the pixels of its block,
// weighted by their alpha (coverage), so the image's edge does not darken;
// places of the block with no pixel (beyond the image) count as uncovered.
class BlockMean {
 public:
  // A pixel of the block: red, green, blue, alpha.
  void Add(const uint8_t *rgba) noexcept {
    alpha_ += rgba[3];
    for (int c = 0; c < 3; ++c) sums_[c] += uint64_t{rgba[c]} * rgba[3];
    ++places_;
  }
  void Add(const Colour &colour) noexcept {
    const uint8_t rgba[4] = {colour.red, colour.green, colour.blue, 255};
    Add(rgba);
  }
  // A place of the block beyond the image.
  void AddUncovered() noexcept { ++places_; }
  // The mean, rounded to nearest, into `rgba`: colour weighted by alpha,
  // alpha the mean over every place (0 0 0 0 when nothing is covered).
  void Write(uint8_t *rgba) const noexcept;

 private:
  uint64_t alpha_ = 0;
  uint64_t sums_[3] = {0, 0, 0};
  uint64_t places_ = 0;
};

}  // namespace tilechart::host
