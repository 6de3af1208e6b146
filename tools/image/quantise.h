// Reducing an RGBA image to 256 colours (libimagequant).
#pragma once

#include "tools/image/image_types.h"

namespace tilechart::image {

// The closest 256-colour image libimagequant finds, dithered; alpha is
// ignored (the readers deliver opaque pixels). Throws ImageError when
// libimagequant refuses the image.
IndexedImage Quantise(const RgbaImage &image);

}  // namespace tilechart::image
