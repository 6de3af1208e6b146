// Reducing RGBA pixels to 256 colours (libimagequant).
//
// For images too large to hold, in two passes over the rows:
//
//   PaletteQuantiser q(width, height);
//   for each band of rows, top first: q.AddRows(rgba, rows);   // first pass
//   const RgbPalette &palette = q.ChoosePalette();
//   for each band of rows: q.Remap(rgba, rows, indices);       // second pass
//
// The palette comes from the whole image up to kPaletteSamplePixels; a
// larger image is sampled by rows, every Nth row of it (N the smallest that
// keeps the sample within that many pixels), so every column and every
// part of the image counts. The second pass dithers each band in strips of
// rows side by side on a few threads, so memory holds one band; the error
// carried by dithering starts afresh at the top of each strip. Alpha is
// ignored: the readers deliver opaque pixels.
#pragma once

#include <cstdint>
#include <memory>

#include "image/image_types.h"

namespace tilechart::image {

// The most pixels the palette is chosen from.
inline constexpr uint64_t kPaletteSamplePixels = 24'000'000;

class PaletteQuantiser {
 public:
  // Rows of `width` RGBA pixels (4 bytes each, rows contiguous) of an image
  // `height` rows high; `threads` remap at once (0: one per processor); the
  // palette from at most `samplePixels`. Throws ImageError when
  // libimagequant cannot be set up.
  PaletteQuantiser(uint32_t width, uint32_t height, unsigned threads = 0,
                   uint64_t samplePixels = kPaletteSamplePixels);
  ~PaletteQuantiser();
  PaletteQuantiser(const PaletteQuantiser &) = delete;
  PaletteQuantiser &operator=(const PaletteQuantiser &) = delete;

  // First pass: the next `rows` rows of the image; those in the sample
  // have their colours counted. Throws ImageError.
  void AddRows(const uint8_t *rgba, uint32_t rows);
  // Ends the first pass: the closest 256 colours (entries past the count
  // libimagequant needs are black). Throws ImageError when no row was
  // added or libimagequant refuses.
  const RgbPalette &ChoosePalette();
  // Second pass: `rows` rows of palette indices, width bytes a row, into
  // `indices`. Throws ImageError before ChoosePalette or when remapping
  // fails.
  void Remap(const uint8_t *rgba, uint32_t rows, uint8_t *indices);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole image in one go: the closest 256-colour image, dithered.
// Throws ImageError when libimagequant refuses the image.
IndexedImage Quantise(const RgbaImage &image);

}  // namespace tilechart::image
