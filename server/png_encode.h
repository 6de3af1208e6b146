// PNG files of view tiles, made in memory.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "host/error.h"
#include "server/view_pixels.h"

namespace tilechart::server {

// libpng failed. Its kind is kSystem.
class PngError : public host::Error {
 public:
  explicit PngError(const std::string &sentence) : Error(host::ErrorKind::kSystem, sentence) {}
};

// The tile as a PNG: RGB when every pixel is opaque, RGBA otherwise. Throws
// PngError when libpng fails.
std::vector<uint8_t> EncodePng(const ViewPixels &pixels);

}  // namespace tilechart::server
