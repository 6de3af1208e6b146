// The images the toolkit moves between files and charts: palette indices
// with their colours, or plain RGBA pixels.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/error.h"

namespace tilechart::image {

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  friend bool operator==(const Rgb &, const Rgb &) = default;
};

using RgbPalette = std::array<Rgb, 256>;

// One palette index a pixel, top row first; palette entries beyond the
// file's own palette are black.
struct IndexedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
  RgbPalette palette{};
};

// Four bytes a pixel (red, green, blue, alpha), top row first.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// What the image helpers throw: a one-line message naming the file. Its
// kind is kInput: the image (or what was asked of the encoder) is refused.
class ImageError : public host::Error {
 public:
  explicit ImageError(const std::string &sentence) : Error(host::ErrorKind::kInput, sentence) {}
};

// An image whose header claims more pixels than the reader's limit allows,
// so a caller can say how to raise the limit.
class ImageTooLarge : public ImageError {
 public:
  using ImageError::ImageError;
};

}  // namespace tilechart::image
