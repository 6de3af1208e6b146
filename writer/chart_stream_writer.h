// Writing a chart one row of tiles at a time, for images too large to hold.
//
//   ChartBuilder settings(10);            // header fields, texts, palettes,
//   settings.SetGeometry(w, h, tw, th);   // corners, compression level
//   ChartStreamWriter out(settings, sink);
//   for each band of th image rows, top band first:
//     out.WriteBand(indices, stride, rows);
//   out.Finish();
//
// Memory holds one band's tiles, never the image or the chart. The blocks
// are the bytes ChartBuilder::Build() writes for the same pixels, but they
// lie in the file in the order the bands came (top row of the grid first);
// the tile index says where each one is. The lead and trailer spans are
// empty. The sink gets every byte at its absolute file offset: the tile
// blocks at the growing end of the file, each band's part of the tile index
// and checksum table as soon as the band is written, and the header last,
// so a file abandoned half-way never starts with a valid header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "writer/chart_writer.h"

namespace tilechart::writer {

// Receives `size` bytes for file offset `offset`. It may throw to abandon
// the chart; the exception reaches the caller of WriteBand or Finish.
using ChartSink = std::function<void(uint64_t offset, const uint8_t *data, size_t size)>;

// A sink that keeps the chart in `out`, growing it as bytes arrive.
ChartSink MemorySink(Bytes &out);

class ChartStreamWriter {
 public:
  // The chart `settings` describe: every header field, the palettes (the
  // alt palette a copy of the tile palette unless set), the compression
  // level. Tiles, spans and SetHeaderOnly given to `settings` are not used.
  // `threads` tiles are compressed at once (0: one per processor). Throws
  // host::Error (kUsage) for an empty tile size or a grid that
  // GridFitsIndex refuses, and ChartTooLarge when even the tile index
  // would not fit 32-bit offsets.
  ChartStreamWriter(const ChartBuilder &settings, ChartSink sink, unsigned threads = 0);
  ~ChartStreamWriter();
  ChartStreamWriter(const ChartStreamWriter &) = delete;
  ChartStreamWriter &operator=(const ChartStreamWriter &) = delete;

  // The next band of the image, top band first: `rows` rows of imageWidth
  // palette indices, `stride` bytes from one row to the next. Every band
  // holds tileHeight rows, except that the last band of the image holds
  // what is left of it and bands of a grid reaching beyond the image hold
  // none; the parts of tiles beyond the image are filled with `fill`.
  // Throws host::Error (kUsage) for the wrong number of rows or
  // after the last band, ChartTooLarge when the file
  // would pass 32-bit offsets, and whatever the sink throws.
  void WriteBand(const uint8_t *pixels, size_t stride, uint32_t rows, uint8_t fill = 0);

  // The number of rows the next band must hold.
  uint32_t NextBandRows() const;
  // Bands written so far, and how many the grid has.
  uint32_t bandsWritten() const noexcept { return bandsWritten_; }
  uint32_t bandCount() const noexcept { return header_.tilesDown; }

  // After the last band: writes the header. Throws host::Error (kUsage) when a
  // band is missing, and whatever the sink throws.
  void Finish();

  // The size of the file once finished.
  uint64_t fileSize() const noexcept { return end_; }

 private:
  class Compressors;

  ChartHeader header_{};
  ChartSink sink_;
  std::unique_ptr<Compressors> compressors_;
  uint64_t indexOffset_ = 0;
  uint64_t checksumOffset_ = 0;  // 0 below version 4
  uint64_t end_ = 0;
  uint32_t bandsWritten_ = 0;
  bool finished_ = false;
};

}  // namespace tilechart::writer
