// Bands of tile rows into a chart file.
#include "gdal/chart_file_output.h"

#include <cpl_vsi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tilechart::gdal {

ChartFileOutput::ChartFileOutput(const writer::ChartBuilder &settings, std::string path)
    : builder_(settings), path_(std::move(path)) {}

uint32_t ChartFileOutput::NextBandRows() const {
  const ChartHeader &h = builder_.Header();
  const uint64_t top = uint64_t{bandsWritten_} * h.tileHeight;
  if (top >= h.imageHeight) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(h.tileHeight, h.imageHeight - top));
}

void ChartFileOutput::WriteBand(const uint8_t *pixels, size_t stride, uint32_t rows) {
  if (rows != NextBandRows()) throw std::invalid_argument("a band of the wrong number of rows");
  const ChartHeader &h = builder_.Header();
  std::vector<uint8_t> tile(size_t{h.tileWidth} * h.tileHeight);
  for (uint32_t column = 0; column < h.tilesAcross; ++column) {
    std::fill(tile.begin(), tile.end(), uint8_t{0});
    const uint64_t left = uint64_t{column} * h.tileWidth;
    const size_t width =
        left >= h.imageWidth ? 0 : std::min<uint64_t>(h.tileWidth, h.imageWidth - left);
    for (uint32_t y = 0; y < rows && width > 0; ++y) {
      std::memcpy(tile.data() + size_t{y} * h.tileWidth, pixels + y * stride + left, width);
    }
    builder_.SetTilePixels(column, bandsWritten_, tile);
  }
  ++bandsWritten_;
}

void ChartFileOutput::Finish() {
  if (NextBandRows() != 0) throw std::invalid_argument("a band of the image is missing");
  const writer::Bytes chart = builder_.Build();
  VSILFILE *file = VSIFOpenL(path_.c_str(), "wb");
  if (file == nullptr) {
    throw std::runtime_error(path_ + ": cannot create the file: " + std::strerror(errno));
  }
  const bool written = VSIFWriteL(chart.data(), 1, chart.size(), file) == chart.size();
  const int writeError = errno;
  const bool closed = VSIFCloseL(file) == 0;
  if (!written || !closed) {
    throw std::runtime_error(
        path_ + ": cannot write the chart: " + std::strerror(written ? errno : writeError));
  }
}

}  // namespace tilechart::gdal
