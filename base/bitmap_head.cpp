/*
 * The header is built on the stack and copied bytewise, followed directly by the palette, so
 * `destination` needs room for both but no particular alignment. Fields not set here stay zero.
 */
#include "base/bitmap_head.h"

#include <cstring>

namespace tilechart {

void WriteBitmapHead(void *destination, const PaletteEntry (&palette)[256], uint32_t width,
                     uint32_t height) {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = static_cast<LONG>(width);
  header.biHeight = static_cast<LONG>(height);
  header.biPlanes = 1;
  header.biBitCount = 8;
  header.biCompression = BI_RGB;
  header.biSizeImage = width * height;
  header.biClrUsed = 256;
  header.biClrImportant = 256;
  auto *bytes = static_cast<uint8_t *>(destination);
  std::memcpy(bytes, &header, sizeof header);
  std::memcpy(bytes + sizeof header, palette, sizeof palette);
}

}  // namespace tilechart
