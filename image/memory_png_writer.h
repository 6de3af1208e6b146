// A PNG file made in memory from one small image at once, as fast as it can
// be made on one thread: RGB and RGBA rows each take the filter libpng would
// choose (the least sum of absolute values), palette rows go unfiltered, and
// the whole is compressed by ISA-L's deflate at level 2.
#pragma once

#include <cstdint>
#include <vector>

#include "image/image_types.h"

namespace tilechart::image {

// PNG's colour types of 8-bit samples.
enum class PngColour : uint8_t { kRgb = 2, kPalette = 3, kRgba = 6 };

struct MemoryPngImage {
  uint32_t width = 0;
  uint32_t height = 0;
  PngColour colour = PngColour::kRgba;
  // Rows top first, width x 3, 4 or 1 bytes each, with no gap between.
  const uint8_t *pixels = nullptr;
  // For kPalette: red, green, blue of each colour (1 to 256), and the alphas
  // of the first colours (empty when every colour is opaque).
  std::vector<uint8_t> palette;
  std::vector<uint8_t> alphas;
};

// The image as a PNG file. Throws ImageError for a side of 0 or over 16384,
// a palette out of range, or a failing compressor.
std::vector<uint8_t> WriteMemoryPng(const MemoryPngImage &image);

}  // namespace tilechart::image
