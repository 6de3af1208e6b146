// A truecolour PNG with alpha (8 bits a channel), written row by row with
// libpng: `render`'s output where the picture is not the chart's palette
// (a reduced chart, whose block means are new colours, or one with damaged
// tiles drawn in stripes). Only libpng's own buffers are held, never the
// image.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "image/png_band_encoder.h"

namespace tilechart::image {

class RgbaPngWriter {
 public:
  // Writes the signature and header to `sink` at once. Throws ImageError for
  // an empty image or a level out of 0 to 9 (zlib's); whatever the sink
  // throws.
  RgbaPngWriter(uint32_t width, uint32_t height, int zlibLevel, PngSink sink);
  ~RgbaPngWriter();
  RgbaPngWriter(const RgbaPngWriter &) = delete;
  RgbaPngWriter &operator=(const RgbaPngWriter &) = delete;

  // One row of width x 4 bytes (red, green, blue, alpha), top row first.
  // Throws ImageError past the last row; whatever the sink throws.
  void AddRow(const uint8_t *rgba);
  // Ends the file. Throws ImageError when rows are missing.
  void Finish();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tilechart::image
