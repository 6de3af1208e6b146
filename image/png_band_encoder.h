// An 8-bit palette PNG written from rows of indices, its compression spread
// over a pool of threads. Rows are cut into bands; each band becomes a
// deflate stream of its own (no filter on any row, as libpng chooses for
// palette images), all but the last ending on a byte boundary without the
// final flag, so that in file order they make one zlib stream whose
// Adler-32 is combined from the bands'. Only a few bands a thread are held
// at a time, never the whole image.
//
// Levels 1 to 3 (the default among them) compress with ISA-L's deflate,
// which ends each band with a sync flush: where one band's stream ends is
// known as it is written. The other levels compress with libdeflate, whose
// streams always close with a final block; that block is found by walking
// the band's stream (image/deflate_stream_end.h), which costs about a fifth
// of the compression.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "image/image_types.h"

namespace tilechart::image {

// 0 stores; 1 to 3 are ISA-L's levels, the fastest; 4 to 12 libdeflate's,
// 12 the smallest.
inline constexpr int kPngMinLevel = 0;
inline constexpr int kPngMaxLevel = 12;
// Level 2 (ISA-L's second), measured on 200 MPixel of chart rows on one
// thread: compression 3.4 times as fast as libdeflate's level 2 with its
// walk (0.14 s against 0.58 s), files 15 % larger on generated chart
// content and 7 % on a scanned map, and still within 1 % of zlib's level 3
// (the libpng writer first used) on the chart content.
inline constexpr int kPngDefaultLevel = 2;

struct PngEncoding {
  int level = kPngDefaultLevel;
  // Compressing threads; 0 for one a core, never more than there are
  // bands. With 1 everything happens on the calling thread.
  unsigned threads = 0;
  // Rows a band; 0 to choose by the row length.
  uint32_t bandRows = 0;
};

// Takes bytes of the file in order; throws to stop the encoder.
using PngSink = std::function<void(const uint8_t *bytes, size_t size)>;

class PalettePngEncoder {
 public:
  // Writes the signature, header and palette to `sink` at once. Throws
  // ImageError for an empty or too large image or a level out of range.
  PalettePngEncoder(uint32_t width, uint32_t height, const RgbPalette &palette,
                    const PngEncoding &encoding, PngSink sink);
  // Stops the threads; a file not finished stays incomplete.
  ~PalettePngEncoder();
  PalettePngEncoder(const PalettePngEncoder &) = delete;
  PalettePngEncoder &operator=(const PalettePngEncoder &) = delete;

  // `count` rows of `width` indices each, `stride` bytes apart, top row
  // first. Throws ImageError past the last row; whatever the sink throws.
  void AddRows(const uint8_t *rows, size_t stride, uint32_t count);
  // The next row, written by `fill` (`width` indices) straight into the
  // band being gathered, which saves a copy. Throws as AddRows does.
  void AddRow(const std::function<void(uint8_t *row)> &fill);
  // Writes what is still being compressed and the end of the file. Throws
  // ImageError when rows are missing.
  void Finish();

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

// The whole image (width x height indices, top row first) as a PNG file
// in memory.
std::vector<uint8_t> EncodePalettePng(uint32_t width, uint32_t height, const RgbPalette &palette,
                                      const uint8_t *indices, const PngEncoding &encoding = {});

}  // namespace tilechart::image
