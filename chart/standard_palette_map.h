// The built-in palette map of version 7 charts: for each palette entry a key
// colour and the colour and gray level that replace it.
#pragma once

#include <cstdint>

namespace tilechart {

struct StandardPaletteRow {
  uint8_t keyRed, keyGreen, keyBlue;
  uint8_t red, green, blue;
  uint8_t gray;
};

extern const StandardPaletteRow kStandardPaletteMap[256];

}  // namespace tilechart
