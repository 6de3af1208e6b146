// The host library's chart knowledge beside the georeference: which charts
// can be drawn, the image part of each tile, tile rows top down, the
// palette choice, and the texts every host shows the same way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/chart_geometry.h"
#include "host/formatting.h"
#include "host/palette_choice.h"

namespace tilechart::host {
namespace {

// Builds a ChartInfo with the image size in pixels, the tile size in pixels and the grid size in
// tiles, in that order. Every other field stays zero, so the checks below can depend on these six
// values alone.
ChartInfo Geometry(uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileHeight,
                   uint32_t across, uint32_t down) {
  ChartInfo info{};
  info.imageWidth = width;
  info.imageHeight = height;
  info.tileWidth = tileWidth;
  info.tileHeight = tileHeight;
  info.tilesAcross = across;
  info.tilesDown = down;
  return info;
}

// The padded grid is drawable because 4 x 32 = 128 covers a width of 100 and 2 x 32 = 64 covers a
// height of 50; with three columns, 96 falls short. In the too-wide case 0x4000000 columns of 32
// are exactly 0x80000000, so the grid does cover the image and only its size can be the problem.
TEST(GeometryProblem, NamesWhatCannotBeDrawn) {
  struct Case {
    const char *name;
    ChartInfo info;
    const char *expected;  // a piece of the sentence; "" for a drawable chart
  } cases[] = {
      {"padded grid", Geometry(100, 50, 32, 32, 4, 2), ""},
      {"empty image", Geometry(0, 50, 32, 32, 4, 2), "image is empty"},
      {"empty tiles", Geometry(100, 50, 32, 0, 4, 2), "tiles are empty"},
      {"tiles too large to decode", Geometry(100, 50, 1024, 1024, 1, 1), "cannot be decoded"},
      {"grid short of the image", Geometry(100, 50, 32, 32, 3, 2), "does not cover the image"},
      {"image too wide", Geometry(0x80000000u, 50, 32, 32, 0x4000000u, 2), "too large"},
  };
  for (const Case &c : cases) {
    const std::string problem = GeometryProblem(c.info);
    // A drawable chart needs its own comparison: searching for an empty string succeeds in any
    // text, so the find() below would pass even if a problem were reported.
    if (*c.expected == '\0') {
      EXPECT_EQ(problem, "") << c.name;
    } else {
      EXPECT_NE(problem.find(c.expected), std::string::npos) << c.name << ": " << problem;
    }
  }
}

TEST(TileInsideImage, CropsThePaddingOfTheLastColumnAndRow) {
  // Columns 0 to 2 use 96 pixels of the width, which leaves 100 - 96 = 4 for column 3; row 1 keeps
  // 50 - 32 = 18 of its 32 lines. Columns 4 and -1 are off the grid and give an empty extent.
  const ChartInfo info = Geometry(100, 50, 32, 32, 4, 2);
  struct Case {
    int32_t column, row;
    uint32_t width, height;
  } cases[] = {{0, 0, 32, 32}, {3, 0, 4, 32}, {3, 1, 4, 18}, {4, 0, 0, 0}, {-1, 0, 0, 0}};
  for (const Case &c : cases) {
    const TileExtent extent = TileInsideImage(info, c.column, c.row);
    EXPECT_EQ(extent.width, c.width) << c.column << "," << c.row;
    EXPECT_EQ(extent.height, c.height) << c.column << "," << c.row;
  }
  // A grid row wholly below the image.
  EXPECT_EQ(TileInsideImage(Geometry(100, 50, 32, 32, 4, 3), 0, 2).height, 0u);
}

TEST(CopyTileTopDown, TurnsTheBitmapsRowsAndRefusesAShortTile) {
  Tile tile;
  tile.pixels = {1, 2, 3, 4, 5, 6};  // 3 x 2, bottom row first
  // Two rows at a stride of 4 bytes. The filler 0xEE shows whether the copy touches the fourth
  // byte of a row, which lies beyond the tile's three pixels.
  std::vector<uint8_t> out(8, 0xEE);
  ASSERT_TRUE(CopyTileTopDown(tile, 3, 2, out.data(), 4));
  EXPECT_EQ(out, (std::vector<uint8_t>{4, 5, 6, 0xEE, 1, 2, 3, 0xEE}));
  // Both accessors count rows from the top, although storage starts at the bottom: row 0 begins at
  // stored index 3, value 4, and row 1 at index 0, value 1.
  EXPECT_EQ(TilePixel(tile, 3, 2, 0, 0), 4);
  EXPECT_EQ(*TileRowTopDown(tile, 3, 2, 1), 1);
  // Five bytes are left where 3 x 2 needs six, and the copy must report that by returning false.
  tile.pixels.pop_back();
  EXPECT_FALSE(CopyTileTopDown(tile, 3, 2, out.data(), 4));
}

TEST(PaletteChoice, NamesAndColours) {
  EXPECT_EQ(ParsePaletteChoice("GRAY"), PaletteChoice::kGray);
  EXPECT_EQ(ParsePaletteChoice("alt"), PaletteChoice::kAlt);
  EXPECT_FALSE(ParsePaletteChoice("sepia"));
  ChartInfo info{};
  // Entry 7 gets different values in every used channel, so a swapped channel or the wrong palette
  // shows up. Gray has no table of its own: it repeats the fourth byte of the alternate palette
  // entry, here 99, in all three channels.
  info.tilePalette[7] = {10, 20, 30, 0};  // blue, green, red, fourth
  info.altPalette[7] = {40, 50, 60, 99};
  const Colour tile = ColoursOf(info, PaletteChoice::kTile)[7];
  const Colour alt = ColoursOf(info, PaletteChoice::kAlt)[7];
  const Colour gray = ColoursOf(info, PaletteChoice::kGray)[7];
  EXPECT_EQ((std::vector<int>{tile.red, tile.green, tile.blue}), (std::vector<int>{30, 20, 10}));
  EXPECT_EQ((std::vector<int>{alt.red, alt.green, alt.blue}), (std::vector<int>{60, 50, 40}));
  EXPECT_EQ((std::vector<int>{gray.red, gray.green, gray.blue}), (std::vector<int>{99, 99, 99}));
}

TEST(Formatting, CellCodeHasAPositionOnlyInItsQuarterOfTheGlobe) {
  struct Case {
    double latitude, longitude;
    bool position;
  } cases[] = {{40.125, -105.125, true}, {0, 0, true},     {90, -180, true},
               {-0.5, -105, false},      {40, 0.5, false}, {-33, 151, false}};
  // Both limits of the range count as inside: latitude 0 to 90 and longitude -180 to 0, read at
  // the bottom-right corner. The predicate and the text are checked together so that they cannot
  // disagree about the same chart.
  for (const Case &c : cases) {
    ChartDescription d{};
    d.info.cornerDegrees[SDK_CORNER_BOTTOM_RIGHT] = {c.latitude, c.longitude};
    EXPECT_EQ(CellCodeHasPosition(d.info), c.position) << c.latitude << ", " << c.longitude;
    EXPECT_EQ(CellCodeText(d).find("carries no position") == std::string::npos, c.position);
  }
}

TEST(Formatting, TextsWordsAndScale) {
  EXPECT_EQ(TextAsUtf8("Caf\xE9"), "Caf\xC3\xA9");        // Latin-1
  EXPECT_EQ(TextAsUtf8("Caf\xC3\xA9"), "Caf\xC3\xA9");    // already UTF-8
  EXPECT_EQ(TextAsUtf8("\xC0\xAF"), "\xC3\x80\xC2\xAF");  // overlong: not UTF-8
  char field[SDK_TEXT_FIELD_SIZE] = "Sheet 12";
  EXPECT_EQ(FieldText(field), "Sheet 12");
  EXPECT_EQ(HexWord(0x28349200u), "0x28349200");
  EXPECT_EQ(ScaleText(0), "unknown");
  EXPECT_EQ(ScaleText(25000), "1:25000");
  // The sign picks the hemisphere letter and is then dropped; 0.125 degrees is 7.5 minutes, hence
  // 07' and 30.00".
  EXPECT_EQ(Dms(-105.125, 'E', 'W'), "105d07'30.00\"W");
  // Rounding residue near zero must print as a plain 0, without an exponent or, for the negative
  // value below, a minus sign. Ordinary values keep their digits and gain no trailing zeros.
  EXPECT_EQ(DecimalText(1.4210854715202004e-14), "0");
  EXPECT_EQ(DecimalText(-1e-12), "0");
  EXPECT_EQ(DecimalText(1367.6415), "1367.6415");
  EXPECT_EQ(DecimalText(-179.93333333333334), "-179.933333333");
  EXPECT_EQ(DecimalText(2700), "2700");
}

}  // namespace
}  // namespace tilechart::host
