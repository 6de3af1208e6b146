// Bands of tile rows into a chart file.
#include "gdal/chart_file_output.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace tilechart::gdal {

ChartFileOutput::ChartFileOutput(const writer::ChartBuilder &settings, std::string path)
    : path_(std::move(path)) {
  // The sink captures `this` and writes through `file_`, so the object must stay at one address
  // while the writer lives.
  writer_ = std::make_unique<writer::ChartStreamWriter>(
      settings,
      [this](uint64_t offset, const uint8_t *data, size_t size) { Write(offset, data, size); });
}

ChartFileOutput::~ChartFileOutput() {
  // The writer goes before the handle its sink uses.
  writer_.reset();
  if (file_ != nullptr) VSIFCloseL(file_);
}

void ChartFileOutput::Write(uint64_t offset, const uint8_t *data, size_t size) {
  // Opening waits for the first bytes because "wb" truncates whatever is at the path.
  if (file_ == nullptr) {
    file_ = VSIFOpenL(path_.c_str(), "wb");
    if (file_ == nullptr) {
      throw std::runtime_error(path_ + ": cannot create the file: " + std::strerror(errno));
    }
  }
  // Cleared so that an older error is not reported; still 0 after a failure, it gives "short
  // write".
  errno = 0;
  if (VSIFSeekL(file_, offset, SEEK_SET) != 0 || VSIFWriteL(data, 1, size, file_) != size) {
    throw std::runtime_error(
        path_ + ": cannot write: " + (errno != 0 ? std::strerror(errno) : "short write"));
  }
}

void ChartFileOutput::WriteBand(const uint8_t *pixels, size_t stride, uint32_t rows) {
  writer_->WriteBand(pixels, stride, rows);
}

void ChartFileOutput::Finish() {
  // May still call Write, so it runs while `file_` is set.
  writer_->Finish();
  // Emptied before closing, so the destructor cannot close the handle again, even when this close
  // fails.
  VSILFILE *file = std::exchange(file_, nullptr);
  errno = 0;
  if (file == nullptr || VSIFCloseL(file) != 0) {
    throw std::runtime_error(path_ + ": cannot write: " +
                             (errno != 0 ? std::strerror(errno) : "the file was not written"));
  }
}

}  // namespace tilechart::gdal
