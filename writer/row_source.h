// Where the pixels of a chart being made come from: an image file (`make`),
// a GDAL dataset (CreateCopy), anything read top row first a band at a time.
#pragma once

#include <cstdint>

#include "writer/chart_writer.h"

namespace tilechart::writer {

class RowSource {
 public:
  virtual ~RowSource() = default;

  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;
  // Palette indices, one byte a pixel, with palette(); else RGBA, four
  // bytes a pixel, alpha 255.
  virtual bool indexed() const = 0;
  // The colours of an indexed source (entries it does not use black).
  virtual Palette palette() const { return {}; }

  // The next `rows` rows, top row first, width() or 4 x width() bytes each,
  // contiguous, into `out`. Throws (naming the source and the reason) when
  // they cannot be read.
  virtual void ReadRows(uint8_t *out, uint32_t rows) = 0;
  // Starts again at the first row, for a second pass over a source whose
  // rows could not all be kept. Throws when the source cannot.
  virtual void Rewind() = 0;
  // Whether the first pass should keep the rows for the second: true
  // unless reading the source again costs less than keeping its rows
  // compressed and restoring them (a JPEG, which libjpeg decodes faster).
  virtual bool worthKeeping() const { return true; }
};

}  // namespace tilechart::writer
