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

// The tile as a PNG: with a palette when it has 256 colours or fewer (as
// every full-scale tile has; compressed by libdeflate when all are opaque),
// else RGB when every pixel is opaque and RGBA otherwise. Throws PngError
// when libpng fails.
std::vector<uint8_t> EncodePng(const ViewPixels &pixels);

}  // namespace tilechart::server
