// A chart file written one band of tile rows at a time, for CreateCopy:
// the chart writer's streaming interface with a file as its sink, so memory
// holds one band of tiles, never the image or the chart.
#pragma once

#include <cpl_vsi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "writer/chart_stream_writer.h"
#include "writer/chart_writer.h"

namespace tilechart::gdal {

class ChartFileOutput {
 public:
  // A chart with the header fields, palette and corners of `settings`
  // (geometry set), to be written to `path`, which is created with the
  // first bytes. Throws what ChartStreamWriter throws.
  ChartFileOutput(const writer::ChartBuilder &settings, std::string path);
  // Closes the file, complete or not; the caller removes an unfinished one.
  ~ChartFileOutput();
  ChartFileOutput(const ChartFileOutput &) = delete;
  ChartFileOutput &operator=(const ChartFileOutput &) = delete;

  // The next band: `rows` rows of imageWidth indices, `stride` bytes apart.
  // Throws std::runtime_error naming the file and the system's reason when
  // it cannot be written, and what ChartStreamWriter::WriteBand throws.
  void WriteBand(const uint8_t *pixels, size_t stride, uint32_t rows);
  uint32_t NextBandRows() const { return writer_->NextBandRows(); }

  // Writes the header and closes the file; throws as WriteBand does.
  void Finish();

 private:
  void Write(uint64_t offset, const uint8_t *data, size_t size);

  std::string path_;
  VSILFILE *file_ = nullptr;
  std::unique_ptr<writer::ChartStreamWriter> writer_;
};

}  // namespace tilechart::gdal
