// Mercator rows resampled to rows evenly spaced in latitude.
#include "tools/mercator_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace tilechart::tools {
namespace {

// Takes degrees and returns ln(tan(pi/4 + latitude/2)), the half angle being latitude * pi / 360
// in radians. The equator gives 0, and the value grows without bound towards a pole. Callers use
// only ratios of differences, so the scale of the result cancels out.
double Northing(double latitude) {
  return std::log(std::tan(std::numbers::pi / 4 + latitude * std::numbers::pi / 360));
}

// Presents the wrapped reader with the same size, palette and format, but picks which of its rows
// to hand out. The wrapped reader is only ever read forwards, one row at a time.
class LatitudeRowReader final : public image::ImageReader {
 public:
  LatitudeRowReader(std::unique_ptr<image::ImageReader> mercator, const std::string &name,
                    double north, double south)
      : mercator_(std::move(mercator)), north_(north), south_(south) {
    name_ = name;
    width_ = mercator_->width();
    height_ = mercator_->height();
    indexed_ = mercator_->indexed();
    palette_ = mercator_->palette();
    row_.resize(mercator_->rowBytes());
  }
  const char *format() const noexcept override { return mercator_->format(); }

 protected:
  void Read(uint8_t *out, uint32_t rows) override {
    const size_t bytes = row_.size();
    for (uint32_t k = 0; k < rows; ++k) {
      // The row number counts from the top of the image, not of this call. Wanted rows never
      // decrease, so reading forwards is enough; when one repeats, the loop below reads nothing
      // and row_ is copied again.
      const uint32_t wanted = MercatorSourceRow(rowsRead_ + k, height_, north_, south_);
      while (mercator_->rowsRead() <= wanted) mercator_->ReadRows(row_.data(), 1);
      std::memcpy(out + k * bytes, row_.data(), bytes);
    }
    if (rowsRead_ + rows == height_) {  // the rest of the image, still checked
      while (mercator_->rowsRead() < mercator_->height()) mercator_->ReadRows(row_.data(), 1);
    }
  }

 private:
  std::unique_ptr<image::ImageReader> mercator_;
  double north_;
  double south_;
  std::vector<uint8_t> row_;  // the image row last read
};

}  // namespace

RowProjection ParseRowProjection(const std::string &text, bool haveBounds, double north,
                                 double south) {
  if (text == "latitude") return RowProjection::kLatitude;
  if (text != "mercator") {
    throw std::invalid_argument("--projection must be latitude or mercator, got '" + text + "'");
  }
  if (!haveBounds) {
    throw std::invalid_argument(
        "--projection mercator needs --bounds (the image's edges); --corners place pixels "
        "directly");
  }
  // Northing grows without bound towards 90 degrees, which would leave the scale between the edges
  // useless. An edge at exactly 89.9 is refused too.
  if (std::fabs(north) >= 89.9 || std::fabs(south) >= 89.9) {
    throw std::invalid_argument(
        "--projection mercator: the Mercator projection never reaches a pole; give --bounds "
        "within 89.9 degrees of the equator (a world map in Mercator stops at 85.0511)");
  }
  return RowProjection::kMercator;
}

uint32_t MercatorSourceRow(uint32_t row, uint32_t height, double north, double south) {
  // The half takes the centre of the row. With 100 rows from 60 to 0 degrees, row 50 is centred on
  // 29.7 degrees, whose northing of about 0.543 against 1.317 at the top gives position 58.7, so
  // image row 58.
  const double latitude = north - (row + 0.5) * (north - south) / height;
  const double top = Northing(north), bottom = Northing(south);
  const double position = (top - Northing(latitude)) / (top - bottom) * height;
  // Rounding near an edge could give -1 or height; clamping comes before the cast because
  // converting a negative double to unsigned is undefined.
  return static_cast<uint32_t>(std::clamp(std::floor(position), 0.0, height - 1.0));
}

std::unique_ptr<image::ImageReader> LatitudeRows(std::unique_ptr<image::ImageReader> mercator,
                                                 const std::string &name, double north,
                                                 double south) {
  return std::make_unique<LatitudeRowReader>(std::move(mercator), name, north, south);
}

}  // namespace tilechart::tools
