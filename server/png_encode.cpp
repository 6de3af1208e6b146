// libpng reports errors by longjmp: the function that calls setjmp holds
// only trivially destructible locals, and the message becomes an exception
// once the jump has landed.
#include "server/png_encode.h"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "image/png_band_encoder.h"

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

// A tile of at most 256 colours (every full-scale tile: chart pixels are
// palette indices) as one byte a pixel and its palette.
struct Indexed {
  std::vector<png_color> colours;
  std::vector<png_byte> alphas;  // empty when every colour is opaque
  std::vector<uint8_t> pixels;   // kViewTileSize x kViewTileSize
};

// The tile's colours, when there are 256 or fewer.
bool Index(const ViewPixels &tile, Indexed &out) {
  // Open addressing over RGBA words; 1024 slots keep 256 colours sparse.
  constexpr std::size_t kSlots = 1024;
  std::array<uint32_t, kSlots> keys{};
  std::array<int16_t, kSlots> slots;
  slots.fill(-1);
  std::vector<uint32_t> found;
  out.pixels.resize(std::size_t{kViewTileSize} * kViewTileSize);
  uint32_t last = 0;
  int16_t lastIndex = -1;
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    uint32_t word;
    std::memcpy(&word, tile.rgba.data() + i * 4, 4);
    if (lastIndex >= 0 && word == last) {
      out.pixels[i] = static_cast<uint8_t>(lastIndex);
      continue;
    }
    std::size_t slot = (word * 2654435761u) >> 22;
    while (slots[slot] >= 0 && keys[slot] != word) slot = (slot + 1) % kSlots;
    if (slots[slot] < 0) {
      if (found.size() == 256) return false;
      keys[slot] = word;
      slots[slot] = static_cast<int16_t>(found.size());
      found.push_back(word);
    }
    last = word;
    lastIndex = slots[slot];
    out.pixels[i] = static_cast<uint8_t>(lastIndex);
  }
  bool opaque = true;
  for (uint32_t word : found) {
    uint8_t rgba[4];
    std::memcpy(rgba, &word, 4);
    out.colours.push_back(png_color{rgba[0], rgba[1], rgba[2]});
    out.alphas.push_back(rgba[3]);
    opaque = opaque && rgba[3] == 255;
  }
  if (opaque) out.alphas.clear();
  return true;
}

bool Write(png_structp png, png_infop info, Output *out, const png_bytep *rows, bool alpha,
           const Indexed *indexed) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, OnWrite, OnFlush);
  const int type = indexed != nullptr ? PNG_COLOR_TYPE_PALETTE
                   : alpha            ? PNG_COLOR_TYPE_RGB_ALPHA
                                      : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(png, info, kViewTileSize, kViewTileSize, 8, type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (indexed != nullptr) {
    png_set_PLTE(png, info, indexed->colours.data(), static_cast<int>(indexed->colours.size()));
    if (!indexed->alphas.empty()) {
      png_set_tRNS(png, info, indexed->alphas.data(), static_cast<int>(indexed->alphas.size()),
                   nullptr);
    }
    // Filters do little for palette indices and cost a pass each.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  }
  // Level 3: most of the gain of zlib's default for a fraction of its time;
  // tiles are made often and sent over a fast link.
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  if (indexed == nullptr && !alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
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
  Indexed indexed;
  const bool few = Index(pixels, indexed);
  if (few && indexed.alphas.empty()) {
    // Opaque with a palette (every full-scale tile inside the image):
    // libdeflate through the image library's writer, faster than zlib and
    // as small.
    image::RgbPalette palette{};
    for (std::size_t i = 0; i < indexed.colours.size(); ++i) {
      palette[i] = {indexed.colours[i].red, indexed.colours[i].green, indexed.colours[i].blue};
    }
    image::PngEncoding encoding;
    encoding.threads = 1;
    return image::EncodePalettePng(kViewTileSize, kViewTileSize, palette, indexed.pixels.data(),
                                   encoding);
  }
  std::vector<png_bytep> rows(kViewTileSize);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    rows[y] = few ? indexed.pixels.data() + y * kViewTileSize
                  : const_cast<png_bytep>(pixels.rgba.data() + y * kViewTileSize * 4);
  }
  Output out;
  out.bytes.reserve(64 * 1024);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, OnError, OnWarning);
  if (png == nullptr) throw PngError("cannot start libpng");
  png_infop info = png_create_info_struct(png);
  const bool ok =
      info != nullptr && Write(png, info, &out, rows.data(), !opaque, few ? &indexed : nullptr);
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  if (!ok) throw PngError(out.message);
  out.bytes.shrink_to_fit();
  return std::move(out.bytes);
}

std::vector<uint8_t> EncodeIndexedPng(const uint8_t *indices, const host::ColourTable &colours) {
  image::RgbPalette palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) {
    palette[i] = {colours[i].red, colours[i].green, colours[i].blue};
  }
  image::PngEncoding encoding;
  encoding.threads = 1;
  return image::EncodePalettePng(kViewTileSize, kViewTileSize, palette, indices, encoding);
}

}  // namespace tilechart::server
