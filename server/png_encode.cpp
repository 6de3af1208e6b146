// View tiles as PNG files: the palette when a tile has 256 colours or
// fewer, RGB or RGBA otherwise, each written by the image library's
// in-memory writer.
#include "server/png_encode.h"

#include <array>
#include <cstring>

#include "image/memory_png_writer.h"

namespace tilechart::server {

namespace {

// A tile of at most 256 colours (every full-scale tile: chart pixels are
// palette indices) as one byte a pixel and its palette.
struct Indexed {
  std::vector<uint8_t> colours;  // red, green, blue of each
  std::vector<uint8_t> alphas;   // empty when every colour is opaque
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
    out.colours.insert(out.colours.end(), rgba, rgba + 3);
    out.alphas.push_back(rgba[3]);
    opaque = opaque && rgba[3] == 255;
  }
  if (opaque) out.alphas.clear();
  return true;
}

image::MemoryPngImage TileImage(image::PngColour colour, const uint8_t *pixels) {
  image::MemoryPngImage out;
  out.width = kViewTileSize;
  out.height = kViewTileSize;
  out.colour = colour;
  out.pixels = pixels;
  return out;
}

}  // namespace

std::vector<uint8_t> EncodePng(const ViewPixels &pixels) {
  Indexed indexed;
  if (Index(pixels, indexed)) {
    image::MemoryPngImage out = TileImage(image::PngColour::kPalette, indexed.pixels.data());
    out.palette = std::move(indexed.colours);
    out.alphas = std::move(indexed.alphas);
    return image::WriteMemoryPng(out);
  }
  bool opaque = true;
  for (std::size_t i = 3; i < pixels.rgba.size(); i += 4) {
    if (pixels.rgba[i] != 255) {
      opaque = false;
      break;
    }
  }
  if (!opaque) return image::WriteMemoryPng(TileImage(image::PngColour::kRgba, pixels.rgba.data()));
  std::vector<uint8_t> rgb(std::size_t{kViewTileSize} * kViewTileSize * 3);
  for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
    std::memcpy(rgb.data() + i * 3, pixels.rgba.data() + i * 4, 3);
  }
  return image::WriteMemoryPng(TileImage(image::PngColour::kRgb, rgb.data()));
}

std::vector<uint8_t> EncodeIndexedPng(const uint8_t *indices, const host::ColourTable &colours) {
  // All 256 entries (black past the table's end), so that every index
  // names one.
  image::MemoryPngImage out = TileImage(image::PngColour::kPalette, indices);
  out.palette.assign(256 * 3, 0);
  for (std::size_t i = 0; i < colours.size() && i < 256; ++i) {
    out.palette[i * 3] = colours[i].red;
    out.palette[i * 3 + 1] = colours[i].green;
    out.palette[i * 3 + 2] = colours[i].blue;
  }
  return image::WriteMemoryPng(out);
}

}  // namespace tilechart::server
