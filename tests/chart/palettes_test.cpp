// Gray levels of an altPalette that copies tilePalette, the built-in map of
// version 7 charts, and the properties of that map.
#include "chart/palettes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "chart/standard_palette_map.h"
#include "memory_handle.h"

namespace tilechart {
namespace {

using tilechart::test::NewHandle;

// A palette with every byte different, fourth bytes included.
void FillVaried(PaletteEntry palette[256]) {
  // The products wrap modulo 256: entry 100 gets the bytes 100, 155, 188 (700 - 512) and 45 (301 -
  // 256). As 7 and 3 are odd, no two entries share a value in the same byte.
  for (int j = 0; j < 256; ++j) {
    palette[j] = {static_cast<uint8_t>(j), static_cast<uint8_t>(255 - j),
                  static_cast<uint8_t>(j * 7), static_cast<uint8_t>(j * 3 + 1)};
  }
}

// tilePalette with the map's key colours; the fourth bytes are arbitrary.
void FillStandardKeys(PaletteEntry palette[256]) {
  for (int j = 0; j < 256; ++j) {
    const StandardPaletteRow &row = kStandardPaletteMap[j];
    // The initialiser lists blue first, the order in which PaletteEntry stores its bytes. The
    // fourth byte matches nothing in the row, so a test that passes with this palette shows that
    // the map is recognised by colours alone.
    palette[j] = {row.keyBlue, row.keyGreen, row.keyRed, static_cast<uint8_t>(j ^ 0x5A)};
  }
}

// The OR of three channels is zero only when each of them is zero. `key` picks the colour looked
// for in tilePalette, otherwise the colour that replaces it; the gray level is not looked at.
bool IsBlack(const StandardPaletteRow &row, bool key) {
  return key ? (row.keyRed | row.keyGreen | row.keyBlue) == 0
             : (row.red | row.green | row.blue) == 0;
}

bool MapsToItself(const StandardPaletteRow &row) {
  return row.keyRed == row.red && row.keyGreen == row.green && row.keyBlue == row.blue;
}

// The levels are not a plain weighted sum of the channels: red 10 gives 3 whether green and blue
// are both 0 or both 127, and an even 128, 128, 128 gives 39 rather than 128. A simpler formula
// would break these rows.
TEST(GrayLevelOf, Examples) {
  const struct {
    uint8_t red, green, blue, gray;
  } cases[] = {
      {0, 0, 0, 0},       {255, 255, 255, 255}, {255, 0, 0, 76},      {0, 255, 0, 150},
      {0, 0, 255, 28},    {128, 128, 128, 39},  {192, 192, 192, 148}, {200, 100, 100, 60},
      {10, 0, 0, 3},      {10, 127, 127, 3},    {10, 127, 0, 3},      {0, 128, 0, 1},
      {0, 254, 254, 177},
  };
  for (const auto &c : cases) {
    // The braces turn each uint8_t into an int, since a stream would print the byte as a
    // character.
    SCOPED_TRACE(testing::Message()
                 << "rgb " << int{c.red} << ", " << int{c.green} << ", " << int{c.blue});
    EXPECT_EQ(GrayLevelOf(c.red, c.green, c.blue), c.gray);
  }
}

TEST(DeriveGrayLevels, CopyOfTilePaletteGetsGrayLevels) {
  auto handle = NewHandle(4);
  ChartHeader &h = handle->header;
  FillVaried(h.tilePalette);
  // The copy takes the fourth bytes too, because altPalette counts as a copy only when it equals
  // tilePalette byte for byte.
  std::memcpy(h.altPalette, h.tilePalette, sizeof h.altPalette);
  PaletteEntry tileBefore[256];
  std::memcpy(tileBefore, h.tilePalette, sizeof tileBefore);

  DeriveGrayLevels(handle.get());

  for (int j = 0; j < 256; ++j) {
    SCOPED_TRACE(testing::Message() << "entry " << j);
    const PaletteEntry &tile = h.tilePalette[j];
    const PaletteEntry &alt = h.altPalette[j];
    EXPECT_EQ(alt.blue, tile.blue);
    EXPECT_EQ(alt.green, tile.green);
    EXPECT_EQ(alt.red, tile.red);
    EXPECT_EQ(alt.fourth, GrayLevelOf(tile.red, tile.green, tile.blue));
  }
  EXPECT_EQ(std::memcmp(h.tilePalette, tileBefore, sizeof tileBefore), 0);
}

TEST(DeriveGrayLevels, AnyDifferenceLeavesAltPaletteAsStored) {
  // One differing byte, in entry 0 or at the very end, fourth bytes included.
  const struct { int entry, byte; } cases[] = {{255, 3}, {0, 0}, {128, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "entry " << c.entry << " byte " << c.byte);
    auto handle = NewHandle(4);
    ChartHeader &h = handle->header;
    FillVaried(h.tilePalette);
    std::memcpy(h.altPalette, h.tilePalette, sizeof h.altPalette);
    // Flipping the lowest bit makes the byte differ whatever it held. Byte 3 of entry 255 is the
    // last byte of the palette, so a comparison that stopped early or skipped fourth bytes would
    // miss it.
    reinterpret_cast<uint8_t *>(&h.altPalette[c.entry])[c.byte] ^= 0x01;
    PaletteEntry altBefore[256];
    std::memcpy(altBefore, h.altPalette, sizeof altBefore);

    DeriveGrayLevels(handle.get());

    EXPECT_EQ(std::memcmp(h.altPalette, altBefore, sizeof altBefore), 0);
  }
}

TEST(StandardPaletteMap, StatedProperties) {
  int remapped = 0;
  for (int j = 0; j < 256; ++j) {
    SCOPED_TRACE(testing::Message() << "row " << j);
    const StandardPaletteRow &row = kStandardPaletteMap[j];
    if (j == 0 || (j >= 130 && j <= 237)) {
      EXPECT_TRUE(IsBlack(row, true) && IsBlack(row, false) && row.gray == 0);
    }
    if (j <= 9 || j >= 246) {
      EXPECT_TRUE(MapsToItself(row));
    }
    // This also covers rows that the checks above leave out, such as 10, 11 and 85 to 129: a row
    // that changes its colour must lie between 12 and 84.
    if (!MapsToItself(row)) {
      ++remapped;
      EXPECT_GE(j, 12);
      EXPECT_LE(j, 84);
    }
  }
  EXPECT_EQ(remapped, 51);
  // These rows turn a visible key colour into black, so their gray level must be 0 although the
  // key itself is not black.
  for (int j : {45, 46, 47, 57}) {
    SCOPED_TRACE(testing::Message() << "row " << j);
    EXPECT_FALSE(IsBlack(kStandardPaletteMap[j], true));
    EXPECT_TRUE(IsBlack(kStandardPaletteMap[j], false));
    EXPECT_EQ(kStandardPaletteMap[j].gray, 0);
  }
}

void ExpectEntry(const PaletteEntry &entry, uint8_t red, uint8_t green, uint8_t blue,
                 uint8_t gray) {
  EXPECT_EQ(entry.red, red);
  EXPECT_EQ(entry.green, green);
  EXPECT_EQ(entry.blue, blue);
  EXPECT_EQ(entry.fourth, gray);
}

// altPalette starts with unrelated bytes, so the replacement is shown to depend on the version and
// on tilePalette, not on what altPalette held.
TEST(ApplyStandardPaletteMap, Version7WithKeyColoursIsReplaced) {
  auto handle = NewHandle(7);
  ChartHeader &h = handle->header;
  FillStandardKeys(h.tilePalette);
  FillVaried(h.altPalette);
  PaletteEntry tileBefore[256];
  std::memcpy(tileBefore, h.tilePalette, sizeof tileBefore);

  ApplyStandardPaletteMap(handle.get());

  // These three entries are written out as numbers because the loop below compares with the same
  // table the code reads, and would accept a wrong value in it.
  ExpectEntry(h.altPalette[12], 0xCE, 0x73, 0x63, 0x7B);
  ExpectEntry(h.altPalette[45], 0, 0, 0, 0);
  ExpectEntry(h.altPalette[255], 0xFF, 0xFF, 0xFF, 0xFF);
  for (int j = 0; j < 256; ++j) {
    SCOPED_TRACE(testing::Message() << "entry " << j);
    const StandardPaletteRow &row = kStandardPaletteMap[j];
    ExpectEntry(h.altPalette[j], row.red, row.green, row.blue, row.gray);
  }
  EXPECT_EQ(std::memcmp(h.tilePalette, tileBefore, sizeof tileBefore), 0);
}

TEST(ApplyStandardPaletteMap, OtherVersionsOrColoursAreUntouched) {
  const struct {
    uint32_t version;
    int changedEntry, changedByte;  // -1: tilePalette has the keys exactly
  } cases[] = {{6, -1, 0}, {8, -1, 0}, {7, 200, 2}, {7, 0, 0}, {7, 255, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " entry " << c.changedEntry);
    auto handle = NewHandle(c.version);
    ChartHeader &h = handle->header;
    FillStandardKeys(h.tilePalette);
    if (c.changedEntry >= 0) {
      // One flipped bit in a single colour byte is enough to stop the replacement. Bytes 0, 1 and
      // 2 are blue, green and red; the fourth is left out because it takes no part in the match.
      reinterpret_cast<uint8_t *>(&h.tilePalette[c.changedEntry])[c.changedByte] ^= 0x10;
    }
    FillVaried(h.altPalette);
    PaletteEntry altBefore[256];
    std::memcpy(altBefore, h.altPalette, sizeof altBefore);

    ApplyStandardPaletteMap(handle.get());

    EXPECT_EQ(std::memcmp(h.altPalette, altBefore, sizeof altBefore), 0);
  }
}

// Both steps as the open runs them, on an altPalette stored as a copy of a
// tilePalette with the key colours: version 7 ends with the map's colours
// and gray levels, version 8 keeps the key colours with computed grays.
TEST(ApplyStandardPaletteMap, FollowsTheGrayLevelsOnlyInVersion7) {
  for (const uint32_t version : {7u, 8u}) {
    auto handle = NewHandle(version);
    ChartHeader &h = handle->header;
    FillStandardKeys(h.tilePalette);
    std::memcpy(h.altPalette, h.tilePalette, sizeof h.altPalette);

    DeriveGrayLevels(handle.get());
    // DeriveGrayLevels leaves tilePalette as it was, so the key colours still match here. In
    // version 7 the map then overwrites the computed gray levels with its own.
    ApplyStandardPaletteMap(handle.get());

    for (int j = 0; j < 256; ++j) {
      SCOPED_TRACE(testing::Message() << "version " << version << " entry " << j);
      const StandardPaletteRow &row = kStandardPaletteMap[j];
      if (version == 7) {
        ExpectEntry(h.altPalette[j], row.red, row.green, row.blue, row.gray);
      } else {
        ExpectEntry(h.altPalette[j], row.keyRed, row.keyGreen, row.keyBlue,
                    GrayLevelOf(row.keyRed, row.keyGreen, row.keyBlue));
      }
    }
  }
}

}  // namespace
}  // namespace tilechart
