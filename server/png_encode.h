// PNG files of view tiles, made in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "host/palette_choice.h"
#include "server/view_pixels.h"

namespace tilechart::server {

// The tile as a PNG: with a palette when it has 256 colours or fewer (as
// every full-scale tile has),
// else RGB when every pixel is opaque and RGBA otherwise. Throws
// image::ImageError when the compressor fails.
std::vector<uint8_t> EncodePng(const ViewPixels &pixels);

// A whole opaque tile of palette indices (kViewTileSize x kViewTileSize,
// top row first) as a palette PNG of `colours`, straight from the chart's
// pixels.
std::vector<uint8_t> EncodeIndexedPng(const uint8_t *indices, const host::ColourTable &colours);

}  // namespace tilechart::server
