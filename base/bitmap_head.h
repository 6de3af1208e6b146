// The head of every 8-bit bitmap the module writes: a BITMAPINFOHEADER and
// the chart's tile palette as its 256-entry colour table, SDK_PIXEL_OFFSET
// bytes in all. The chart's prepared bitmap information carries it without
// a size; each decoded tile's bitmap block with the tile's.
#pragma once

#include <cstdint>

#include "tilechart/tilechart.h"

namespace tilechart {

static_assert(sizeof(BITMAPINFOHEADER) + 256 * sizeof(PaletteEntry) == SDK_PIXEL_OFFSET);

// Writes the head at `destination`: biWidth `width`, biHeight `height`
// (bottom-up rows) and biSizeImage their plain product (rows are not padded
// to four bytes), then the 1024 bytes of `palette`.
void WriteBitmapHead(void *destination, const PaletteEntry (&palette)[256], uint32_t width,
                     uint32_t height);

}  // namespace tilechart
