// Reading PNG and JPEG files, whole or a band of rows at a time.
//
// A palette PNG keeps its palette and its indices exactly; every other
// image comes back as opaque RGBA. Transparency follows one rule for every
// kind of input: a pixel is laid over white in the file's own (sRGB)
// values, out = (c * a + 255 * (255 - a)) / 255, whatever gamma the file
// declares; a palette PNG's transparent entries are blended the same way,
// so its indices stay as stored. JPEG in gray, RGB, YCbCr, CMYK and YCCK
// (Adobe's inverted CMYK included) is read; other colour models are refused
// by name. A JPEG's EXIF Orientation tag is applied (width and height are
// the picture's as viewers show it). Any warning of the decoders (data cut short, corrupt data) is
// an error: nothing half-read is ever handed on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>

#include "image/image_types.h"

namespace tilechart::image {

// The largest image read by default: width x height in pixels.
inline constexpr uint64_t kDefaultMaxPixels = 1'000'000'000;
// Interlaced PNGs are held whole while read, so they have a limit of their
// own.
inline constexpr uint64_t kMaxInterlacedPixels = 64'000'000;

struct ImageLimits {
  // Images whose header claims more pixels are refused before any pixel
  // memory is taken.
  uint64_t maxPixels = kDefaultMaxPixels;
};

// One image file, open, its header read.
class ImageReader {
 public:
  virtual ~ImageReader() = default;

  uint32_t width() const noexcept { return width_; }
  uint32_t height() const noexcept { return height_; }
  // Palette indices (one byte a pixel, with palette()) or RGBA (four).
  bool indexed() const noexcept { return indexed_; }
  size_t rowBytes() const noexcept { return size_t{width_} * (indexed_ ? 1 : 4); }
  // The file's palette for an indexed image; entries past it are black.
  const RgbPalette &palette() const noexcept { return palette_; }
  // Rows read so far.
  uint32_t rowsRead() const noexcept { return rowsRead_; }
  // "PNG" or "JPEG".
  virtual const char *format() const noexcept = 0;

  // The next `rows` rows, top row first, rowBytes() each, into `out`; after
  // the last row the rest of the file is checked too. Throws ImageError
  // (naming the file and saying what is wrong) when the data is damaged or
  // cut short, or more rows are asked for than remain.
  void ReadRows(uint8_t *out, uint32_t rows);

 protected:
  virtual void Read(uint8_t *out, uint32_t rows) = 0;

  std::string name_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  bool indexed_ = false;
  RgbPalette palette_{};
  uint32_t rowsRead_ = 0;
};

// Opens a PNG or a JPEG, told apart by the file's first bytes, and reads
// its header. Throws ImageError when the file cannot be opened, is neither,
// has no pixels, or is larger than `limits` allow (ImageTooLarge).
std::unique_ptr<ImageReader> OpenImage(const std::string &path, const ImageLimits &limits = {});
// The same from a stream that can be rewound (a file, fmemopen), which the
// reader closes; `name` stands for it in messages.
std::unique_ptr<ImageReader> OpenImageStream(std::FILE *file, const std::string &name,
                                             const ImageLimits &limits = {});

using DecodedImage = std::variant<IndexedImage, RgbaImage>;

// The whole image at once, for images that fit in memory.
DecodedImage ReadImageFile(const std::string &path, const ImageLimits &limits = {});

}  // namespace tilechart::image
