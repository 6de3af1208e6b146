// The display palettes finished at open: gray levels for an altPalette that
// copies tilePalette, and the built-in replacement for version 7 charts.
#pragma once

#include "tilechart/tilechart.h"

namespace tilechart {

// When altPalette equals tilePalette in all four bytes of all 256 entries,
// writes a computed gray level into the fourth byte of every entry.
void DeriveGrayLevels(ChartHandle *handle);

// For a version 7 chart whose tilePalette has the key colours of the
// standard map, replaces altPalette with the map's colours and gray levels.
void ApplyStandardPaletteMap(ChartHandle *handle);

// The gray level of one colour (the rule DeriveGrayLevels applies).
uint8_t GrayLevelOf(uint8_t red, uint8_t green, uint8_t blue);

}  // namespace tilechart
