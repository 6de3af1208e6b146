// Which of a chart's palettes a picture is drawn with, and the colour table
// that choice gives.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tilechart/tilechart.h"

namespace tilechart::host {

// tile: the tile palette (the colours the tiles were made with); alt:
// altPalette's colours; gray: altPalette's gray levels (its fourth bytes).
enum class PaletteChoice { kTile, kAlt, kGray };

// "tile", "alt" or "gray" in any case; nullopt for anything else.
std::optional<PaletteChoice> ParsePaletteChoice(std::string_view name);
// "tile", "alt" or "gray".
const char *PaletteChoiceName(PaletteChoice choice);

struct Colour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};
// Entry i is the colour of pixel value i.
using ColourTable = std::array<Colour, 256>;

ColourTable ColoursOf(const ChartInfo &info, PaletteChoice choice);

}  // namespace tilechart::host
