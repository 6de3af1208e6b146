// An image file (PNG or JPEG, image/image_read.h) as the rows of a chart
// being made; a second pass opens the file again.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "image/image_read.h"
#include "writer/row_source.h"

namespace tilechart::writer {

class ImageFileRows : public RowSource {
 public:
  // What the file's reader is read through, on each pass (make's Mercator
  // rows, for one); none: the file's rows as they are.
  using ReaderAdapter =
      std::function<std::unique_ptr<image::ImageReader>(std::unique_ptr<image::ImageReader>)>;

  // Opens the file and reads its header; throws what image::OpenImage
  // throws (ImageTooLarge past `limits`).
  ImageFileRows(std::string path, const image::ImageLimits &limits, ReaderAdapter adapter = {});

  uint32_t width() const override { return reader_->width(); }
  uint32_t height() const override { return reader_->height(); }
  bool indexed() const override { return reader_->indexed(); }
  Palette palette() const override;
  void ReadRows(uint8_t *out, uint32_t rows) override { reader_->ReadRows(out, rows); }
  void Rewind() override;
  // A PNG, yes: inflating it is most of its reading (2.3 of 2.9 s for a
  // 20000 x 10000 scanned map), against 0.4 s to keep and restore its
  // rows. A JPEG, no: reading it again takes less than keeping it.
  bool worthKeeping() const override;

 private:
  std::string path_;
  image::ImageLimits limits_;
  ReaderAdapter adapter_;
  std::unique_ptr<image::ImageReader> reader_;
};

}  // namespace tilechart::writer
