// Palette choice by name and the colour table it gives.
#include "host/palette_choice.h"

#include <cctype>
#include <string>

namespace tilechart::host {

// Matches the whole name after lowercasing a copy, without trimming: "ALT" gives kAlt, while "
// alt" and an empty name give nullopt.
std::optional<PaletteChoice> ParsePaletteChoice(std::string_view name) {
  std::string lower(name);
  // Without the unsigned char cast, a byte above 127 could reach tolower as a negative value,
  // which is undefined behaviour.
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "tile") return PaletteChoice::kTile;
  if (lower == "alt") return PaletteChoice::kAlt;
  if (lower == "gray") return PaletteChoice::kGray;
  return std::nullopt;
}

const char *PaletteChoiceName(PaletteChoice choice) {
  switch (choice) {
    case PaletteChoice::kAlt:
      return "alt";
    case PaletteChoice::kGray:
      return "gray";
    case PaletteChoice::kTile:
      break;
  }
  // Reached for kTile and for a value outside the enum, so the result is never null.
  return "tile";
}

ColourTable ColoursOf(const ChartInfo &info, PaletteChoice choice) {
  ColourTable table{};
  for (size_t i = 0; i < table.size(); ++i) {
    const PaletteEntry &tile = info.tilePalette[i];
    const PaletteEntry &alt = info.altPalette[i];
    switch (choice) {
      case PaletteChoice::kTile:
        table[i] = {tile.red, tile.green, tile.blue};
        break;
      case PaletteChoice::kAlt:
        table[i] = {alt.red, alt.green, alt.blue};
        break;
      case PaletteChoice::kGray:  // the module puts the gray level in the fourth byte
        // One level in all three channels makes a gray: a fourth byte of 80 gives {80, 80, 80},
        // whatever the entry's own colours.
        table[i] = {alt.fourth, alt.fourth, alt.fourth};
        break;
    }
  }
  return table;
}

}  // namespace tilechart::host
