// A chart file written one band of tile rows at a time, for CreateCopy.
//
// The caller gives the image top band first, each band tileHeight rows of
// palette indices (the last band what is left), as the chart writer's
// streaming interface takes them; the file is complete only after Finish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "writer/chart_writer.h"

namespace tilechart::gdal {

class ChartFileOutput {
 public:
  // A chart with the header fields, palette and corners of `settings`
  // (geometry set), to be written to `path`.
  ChartFileOutput(const writer::ChartBuilder &settings, std::string path);

  // The next band: `rows` rows of imageWidth indices, `stride` bytes apart.
  // Throws std::invalid_argument when `rows` is not NextBandRows().
  void WriteBand(const uint8_t *pixels, size_t stride, uint32_t rows);
  uint32_t NextBandRows() const;

  // Writes the file. Throws std::runtime_error naming the file and the
  // system's reason when it cannot, std::length_error when the chart would
  // not fit 32-bit file offsets.
  void Finish();

 private:
  // Until the writer streams, the bands are kept as the builder's tiles and
  // the chart is built whole at Finish.
  writer::ChartBuilder builder_;
  std::string path_;
  uint32_t bandsWritten_ = 0;
};

}  // namespace tilechart::gdal
