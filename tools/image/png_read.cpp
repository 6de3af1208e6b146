// PNG reading with libpng. libpng reports errors by longjmp, so each
// function that calls setjmp holds only trivially destructible locals and
// makes no C++ call that could be skipped; buffers are sized outside them.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/image/image_read.h"

namespace tilechart::image {

namespace {

struct PngReader {
  FILE *file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[200] = "damaged PNG data";

  ~PngReader() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (file != nullptr) std::fclose(file);
  }
};

void OnError(png_structp png, png_const_charp text) {
  auto *reader = static_cast<PngReader *>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", text);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

struct PngShape {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  bool indexed = false;
  int paletteSize = 0;
  png_colorp palette = nullptr;
};

// Reads up to the pixel data and sets the transforms: palette images are
// unpacked to one index a byte, all others become 8-bit RGBA with
// transparency laid on white and an opaque alpha byte.
bool ReadShape(PngReader &reader, PngShape &shape) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  png_init_io(reader.png, reader.file);
  png_read_info(reader.png, reader.info);
  int bitDepth = 0;
  int colourType = 0;
  png_get_IHDR(reader.png, reader.info, &shape.width, &shape.height, &bitDepth, &colourType,
               nullptr, nullptr, nullptr);
  shape.indexed = colourType == PNG_COLOR_TYPE_PALETTE;
  if (shape.indexed) {
    png_set_packing(reader.png);
    png_get_PLTE(reader.png, reader.info, &shape.palette, &shape.paletteSize);
  } else {
    png_set_expand(reader.png);
    png_set_strip_16(reader.png);
    png_set_gray_to_rgb(reader.png);
    png_color_16 white{};
    white.red = white.green = white.blue = white.gray = 255;
    png_set_background(reader.png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    png_set_filler(reader.png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(reader.png);
  png_read_update_info(reader.png, reader.info);
  return true;
}

bool ReadRows(PngReader &reader, png_bytepp rows) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  png_read_image(reader.png, rows);
  png_read_end(reader.png, nullptr);
  return true;
}

}  // namespace

DecodedImage ReadPngFile(const std::string &path) {
  PngReader reader;
  reader.file = std::fopen(path.c_str(), "rb");
  if (reader.file == nullptr) throw ImageError(path + ": cannot open: " + std::strerror(errno));
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, OnError, OnWarning);
  if (reader.png != nullptr) reader.info = png_create_info_struct(reader.png);
  if (reader.info == nullptr) throw ImageError(path + ": out of memory");
  // Refuse sizes whose rows of RGBA could not be indexed.
  png_set_user_limits(reader.png, 1u << 20, 1u << 20);

  PngShape shape;
  if (!ReadShape(reader, shape)) throw ImageError(path + ": " + reader.message);
  const size_t bytesPerPixel = shape.indexed ? 1 : 4;
  const size_t rowBytes = png_get_rowbytes(reader.png, reader.info);
  if (rowBytes != size_t{shape.width} * bytesPerPixel) {
    throw ImageError(path + ": unexpected PNG row layout");
  }
  std::vector<uint8_t> pixels(rowBytes * shape.height);
  std::vector<png_bytep> rows(shape.height);
  for (size_t y = 0; y < rows.size(); ++y) rows[y] = pixels.data() + y * rowBytes;

  RgbPalette palette{};
  if (shape.indexed) {
    // Read before png_read_end may release it.
    for (int i = 0; i < shape.paletteSize && i < 256; ++i) {
      palette[static_cast<size_t>(i)] = {shape.palette[i].red, shape.palette[i].green,
                                         shape.palette[i].blue};
    }
  }
  if (!ReadRows(reader, rows.data())) throw ImageError(path + ": " + reader.message);
  if (shape.indexed) {
    return IndexedImage{shape.width, shape.height, std::move(pixels), palette};
  }
  return RgbaImage{shape.width, shape.height, std::move(pixels)};
}

}  // namespace tilechart::image
