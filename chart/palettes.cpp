// Finishing altPalette at open: computed gray levels, then the standard map
// of version 7 charts, which overrides them.
#include "chart/palettes.h"

#include <cstring>

#include "chart/arithmetic.h"
#include "chart/standard_palette_map.h"

namespace tilechart {
namespace {

// Green and blue are stretched about mid-scale before weighting; red is not.
int Stretch(uint8_t value) {
  const int stretched = 2 * value - 254;
  if (stretched < 0) return 0;
  if (stretched > 255) return 255;
  return stretched;
}

bool MatchesStandardKeys(const PaletteEntry palette[256]) {
  for (int j = 0; j < 256; ++j) {
    const StandardPaletteRow &row = kStandardPaletteMap[j];
    if (palette[j].red != row.keyRed || palette[j].green != row.keyGreen ||
        palette[j].blue != row.keyBlue) {
      return false;
    }
  }
  return true;
}

}  // namespace

uint8_t GrayLevelOf(uint8_t red, uint8_t green, uint8_t blue) {
  // Blue term first, then red, then green: each sum rounds on its own.
  const double blueTerm = static_cast<double>(Stretch(blue)) * 0.11;
  const double redTerm = static_cast<double>(red) * 0.30;
  const double greenTerm = static_cast<double>(Stretch(green)) * 0.59;
  const double gray = (blueTerm + redTerm) + greenTerm;
  return static_cast<uint8_t>(TruncateToWord(gray));
}

void DeriveGrayLevels(ChartHandle *handle) {
  ChartHeader &header = handle->header;
  // Only an altPalette stored as an exact copy, fourth bytes included.
  if (std::memcmp(header.altPalette, header.tilePalette, sizeof header.altPalette) != 0) return;
  for (PaletteEntry &entry : header.altPalette) {
    entry.fourth = GrayLevelOf(entry.red, entry.green, entry.blue);
  }
}

void ApplyStandardPaletteMap(ChartHandle *handle) {
  ChartHeader &header = handle->header;
  if (header.formatVersion != 7) return;
  if (!MatchesStandardKeys(header.tilePalette)) return;
  for (int j = 0; j < 256; ++j) {
    const StandardPaletteRow &row = kStandardPaletteMap[j];
    PaletteEntry &entry = header.altPalette[j];
    entry.red = row.red;
    entry.green = row.green;
    entry.blue = row.blue;
    entry.fourth = row.gray;
  }
}

}  // namespace tilechart
