// What the test programs build their charts from, with the chart writer: a
// palette and an image whose every byte shows when it is moved or lost.
#pragma once

#include <cstdint>
#include <vector>

#include "writer/chart_writer.h"

namespace tilechart::test {

// A palette with every byte distinct from its neighbours, fourth bytes
// included, so a copy that drops or shifts a byte shows.
inline tilechart::writer::Palette DistinctPalette() {
  tilechart::writer::Palette palette{};
  for (int i = 0; i < 256; ++i) {
    palette[i] = PaletteEntry{static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3),
                              static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7 + 1)};
  }
  return palette;
}

// An image whose every pixel tells its position, with flat runs so it
// compresses like a chart.
inline std::vector<uint8_t> PatternImage(uint32_t width, uint32_t height) {
  std::vector<uint8_t> image(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      image[size_t{y} * width + x] =
          static_cast<uint8_t>((x / 5) * 31 + (y / 3) * 17 + (x * y) % 3);
    }
  }
  return image;
}

// A chart (version 10) of one 160 x 160 tile whose block is `stream` as
// given, with the distinct palette.
inline tilechart::writer::Bytes OneTileChart(const tilechart::writer::Bytes &stream) {
  tilechart::writer::ChartBuilder builder(10);
  builder.SetGeometry(160, 160, 160, 160);
  builder.SetTilePalette(DistinctPalette());
  builder.SetTileStream(0, stream);
  return builder.Build();
}

}  // namespace tilechart::test
