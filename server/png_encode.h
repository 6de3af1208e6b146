// PNG files of view tiles, made in memory.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "server/view_pixels.h"

namespace tilechart::server {

class PngError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The tile as a PNG: RGB when every pixel is opaque, RGBA otherwise. Throws
// PngError when libpng fails.
std::vector<uint8_t> EncodePng(const ViewPixels &pixels);

}  // namespace tilechart::server
