// Reading PNG and JPEG files. A palette PNG keeps its palette and its
// indices exactly (its transparency, if any, is dropped); every other image
// comes back as opaque RGBA, transparent pixels laid on white.
#pragma once

#include <string>
#include <variant>

#include "tools/image/image_types.h"

namespace tilechart::image {

using DecodedImage = std::variant<IndexedImage, RgbaImage>;

// Reads a PNG or a JPEG, told apart by the file's first bytes. Throws
// ImageError when the file cannot be opened, is neither, or is damaged.
DecodedImage ReadImageFile(const std::string &path);

// The two readers behind it.
DecodedImage ReadPngFile(const std::string &path);
RgbaImage ReadJpegFile(const std::string &path);

}  // namespace tilechart::image
