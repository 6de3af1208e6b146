/*
 * Picks stripe colours by chart position and turns accumulated sums into one rounded RGBA pixel.
 */
#include "host/chart_drawing.h"

namespace tilechart::host {

Colour DamageColour(uint64_t chartX, uint64_t chartY) {
  // Diagonal stripes: coordinate sums 0 to 7 are red, 8 to 15 white.
  const bool red = (chartX + chartY) / 8 % 2 == 0;
  return red ? Colour{208, 0, 0} : Colour{255, 255, 255};
}

void BlockMean::Write(uint8_t *rgba) const noexcept {
  if (alpha_ == 0) {
    rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0;
    return;
  }
  // Alpha is non-zero here, so dividing is defined; adding half rounds to nearest.
  for (int c = 0; c < 3; ++c) rgba[c] = static_cast<uint8_t>((sums_[c] + alpha_ / 2) / alpha_);
  rgba[3] = static_cast<uint8_t>((alpha_ + places_ / 2) / places_);
}

}  // namespace tilechart::host
