// The whole-chart render as the toolkit did it before its PNG encoder ran
// on threads, kept for the benchmarks to measure against: tiles decoded one
// row of tiles at a time, image rows assembled pixel by pixel, and each row
// handed to libpng (level 3, no filter, one thread).
//
//   tilechart_reference_render CHART OUT.png
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <vector>

#include "host/tilechart_host.h"

namespace {

namespace host = tilechart::host;

// libpng reports errors by longjmp: each function that calls setjmp holds
// only trivially destructible locals.
bool WriteHeader(png_structp png, png_infop pngInfo, FILE *file, const ChartInfo &info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, pngInfo, info.imageWidth, info.imageHeight, 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);
  png_color colours[256];
  for (size_t i = 0; i < 256; ++i) {
    colours[i] = {info.tilePalette[i].red, info.tilePalette[i].green, info.tilePalette[i].blue};
  }
  png_set_PLTE(png, pngInfo, colours, 256);
  png_write_info(png, pngInfo);
  return true;
}

bool WriteRow(png_structp png, const uint8_t *row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_row(png, row);
  return true;
}

bool WriteEnd(png_structp png) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, nullptr);
  return true;
}

bool WriteRows(const host::Chart &chart, png_structp png) {
  const ChartInfo &info = chart.info();
  std::vector<host::Tile> tiles(info.tilesAcross);
  std::vector<uint8_t> line(info.imageWidth);
  int64_t loaded = -1;
  for (uint32_t y = 0; y < info.imageHeight; ++y) {
    const uint32_t gridRow = y / info.tileHeight;
    if (gridRow != loaded) {
      for (uint32_t column = 0; column < info.tilesAcross; ++column) {
        tiles[column] = host::Tile{};
        chart.CheckTile(static_cast<int32_t>(column), static_cast<int32_t>(gridRow),
                        &tiles[column]);
      }
      loaded = gridRow;
    }
    const uint32_t inTileY = y - gridRow * info.tileHeight;
    for (uint32_t x = 0; x < info.imageWidth; ++x) {
      const uint32_t column = x / info.tileWidth;
      const std::vector<uint8_t> &pixels = tiles[column].pixels;
      line[x] = pixels.empty() ? 0
                               : pixels[size_t{info.tileHeight - 1 - inTileY} * info.tileWidth +
                                        (x - column * info.tileWidth)];
    }
    if (!WriteRow(png, line.data())) return false;
  }
  return WriteEnd(png);
}

// Writes the PNG; false on any failure.
bool Render(const host::Chart &chart, FILE *file) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop pngInfo = png != nullptr ? png_create_info_struct(png) : nullptr;
  const bool written =
      pngInfo != nullptr && WriteHeader(png, pngInfo, file, chart.info()) && WriteRows(chart, png);
  png_destroy_write_struct(&png, &pngInfo);
  return written;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tilechart_reference_render CHART OUT.png\n");
    return 2;
  }
  try {
    host::Module module(host::DefaultModulePath());
    host::Chart chart(module, argv[1]);
    FILE *file = std::fopen(argv[2], "wb");
    if (file == nullptr) {
      std::perror(argv[2]);
      return 2;
    }
    const bool written = Render(chart, file);
    if (std::fclose(file) != 0 || !written) {
      std::fprintf(stderr, "%s: cannot write the PNG\n", argv[2]);
      return 2;
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  return 0;
}
