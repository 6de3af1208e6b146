/*
 * Sizes, rows and palette all come from one open reader, which Rewind() replaces with a newly
 * opened one under the same limits and adapter, so the next pass starts from the top row.
 */
#include "writer/image_file_rows.h"

#include <string_view>
#include <utility>

namespace tilechart::writer {

ImageFileRows::ImageFileRows(std::string path, const image::ImageLimits &limits,
                             ReaderAdapter adapter)
    : path_(std::move(path)), limits_(limits), adapter_(std::move(adapter)) {
  reader_ = image::OpenImage(path_, limits_);
  if (adapter_) reader_ = adapter_(std::move(reader_));
}

Palette ImageFileRows::palette() const {
  Palette palette{};
  const image::RgbPalette &colours = reader_->palette();
  for (size_t i = 0; i < palette.size(); ++i) {
    palette[i] = PaletteEntry{colours[i].blue, colours[i].green, colours[i].red, 0};
  }
  return palette;
}

bool ImageFileRows::worthKeeping() const { return std::string_view(reader_->format()) != "JPEG"; }

void ImageFileRows::Rewind() {
  std::unique_ptr<image::ImageReader> again = image::OpenImage(path_, limits_);
  if (adapter_) again = adapter_(std::move(again));
  // Compared before the swap, so that on a mismatch the throw leaves the earlier reader in place
  // and both passes see one size and one kind of pixel.
  if (again->width() != reader_->width() || again->height() != reader_->height() ||
      again->indexed() != reader_->indexed()) {
    throw image::ImageError(path_ + ": the file changed while the chart was being made");
  }
  reader_ = std::move(again);
}

}  // namespace tilechart::writer
