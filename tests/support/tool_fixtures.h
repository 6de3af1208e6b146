// Charts for the host and command-line tests, made by the chart writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_charts.h"
#include "test_support.h"
#include "writer/chart_writer.h"

namespace tilechart::test {

// Georeference of the fixture charts: a 1/8-degree cell at 40N 105W.
inline constexpr double kNorth = 40.25;
inline constexpr double kSouth = 40.125;
inline constexpr double kWest = -105.25;
inline constexpr double kEast = -105.125;

// The pixel at (x, y from the top) of the tile at (column, row): distinct
// per tile and position, so a tile read from the wrong place shows.
inline uint8_t FixturePixel(uint32_t column, uint32_t row, uint32_t x, uint32_t y) {
  return static_cast<uint8_t>(column * 50 + row * 100 + x + 3 * y);
}

// A chart of `across` x `down` tiles of 16 x 16 pixels, image exactly the
// grid, every tile filled with FixturePixel, the four corners set from the
// constants above at the image corners.
inline tilechart::writer::ChartBuilder FixtureChart(uint32_t across = 3, uint32_t down = 2,
                                                    uint32_t version = 10) {
  using namespace tilechart::writer;
  constexpr uint32_t kTile = 16;
  ChartBuilder builder(version);
  builder.SetGeometry(across * kTile, down * kTile, kTile, kTile);
  builder.SetTilePalette(DistinctPalette());
  builder.SetTexts("Fixture chart", "made by the tests");
  const uint32_t lastRow = down * kTile - 1;
  const uint32_t lastColumn = across * kTile - 1;
  builder.SetCorner(SDK_CORNER_TOP_LEFT, CornerFromDegrees(kNorth, kWest, 0, 0));
  builder.SetCorner(SDK_CORNER_BOTTOM_LEFT, CornerFromDegrees(kSouth, kWest, lastRow, 0));
  builder.SetCorner(SDK_CORNER_TOP_RIGHT, CornerFromDegrees(kNorth, kEast, 0, lastColumn));
  builder.SetCorner(SDK_CORNER_BOTTOM_RIGHT, CornerFromDegrees(kSouth, kEast, lastRow, lastColumn));
  for (uint32_t row = 0; row < down; ++row) {
    for (uint32_t column = 0; column < across; ++column) {
      std::vector<uint8_t> pixels(kTile * kTile);
      for (uint32_t y = 0; y < kTile; ++y) {
        for (uint32_t x = 0; x < kTile; ++x)
          pixels[y * kTile + x] = FixturePixel(column, row, x, y);
      }
      builder.SetTilePixels(column, row, pixels);
    }
  }
  return builder;
}

// Writes a chart's bytes into the scratch folder and gives its path.
inline std::string WriteFixture(const std::string &name, const tilechart::writer::Bytes &bytes) {
  const std::string path = scratchPath(name);
  writeFile(path, bytes);
  return path;
}

}  // namespace tilechart::test
