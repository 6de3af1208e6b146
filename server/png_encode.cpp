// libpng reports errors by longjmp: the function that calls setjmp holds
// only trivially destructible locals, and the message becomes an exception
// once the jump has landed.
#include "server/png_encode.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <string>

namespace tilechart::server {

namespace {

constexpr std::size_t kMessageSize = 200;

struct Output {
  std::vector<uint8_t> bytes;
  char message[kMessageSize] = "cannot encode PNG";
};

void OnError(png_structp png, png_const_charp text) {
  auto *out = static_cast<Output *>(png_get_error_ptr(png));
  std::snprintf(out->message, kMessageSize, "%s", text);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnWrite(png_structp png, png_bytep data, png_size_t length) {
  auto *out = static_cast<Output *>(png_get_io_ptr(png));
  out->bytes.insert(out->bytes.end(), data, data + length);
}

void OnFlush(png_structp) {}

bool Write(png_structp png, png_infop info, Output *out, const png_bytep *rows, bool alpha) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, OnWrite, OnFlush);
  png_set_IHDR(png, info, kViewTileSize, kViewTileSize, 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Level 3: most of the gain of zlib's default for a fraction of its time;
  // tiles are made often and sent over a fast link.
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  png_write_image(png, const_cast<png_bytepp>(rows));
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::vector<uint8_t> EncodePng(const ViewPixels &pixels) {
  bool opaque = true;
  for (std::size_t i = 3; i < pixels.rgba.size(); i += 4) {
    if (pixels.rgba[i] != 255) {
      opaque = false;
      break;
    }
  }
  std::vector<png_bytep> rows(kViewTileSize);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    rows[y] = const_cast<png_bytep>(pixels.rgba.data() + y * kViewTileSize * 4);
  }
  Output out;
  out.bytes.reserve(64 * 1024);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, OnError, OnWarning);
  if (png == nullptr) throw PngError("cannot start libpng");
  png_infop info = png_create_info_struct(png);
  const bool ok = info != nullptr && Write(png, info, &out, rows.data(), !opaque);
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  if (!ok) throw PngError(out.message);
  out.bytes.shrink_to_fit();
  return std::move(out.bytes);
}

}  // namespace tilechart::server
