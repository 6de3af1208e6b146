// Fuzz target: one input is one image file, read as `make` reads it: the
// header checked against the pixel limit, then every row in bands. A crash,
// a sanitizer report, a leak or an exception other than ImageError is a
// finding, and so is an RGBA row with a pixel left transparent.
//
// The limit is lower than make's default, so one input costs little.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "image/image_read.h"

namespace {

constexpr uint64_t kMaxPixels = 4'000'000;
constexpr size_t kBandBytes = 1 << 20;

[[noreturn]] void Finding(const char *what) {
  std::fprintf(stderr, "image_fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tilechart::image;
  if (size == 0) return 0;
  // fmemopen only reads the buffer.
  std::FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (file == nullptr) return 0;
  try {
    const std::unique_ptr<ImageReader> reader =
        OpenImageStream(file, "input", ImageLimits{kMaxPixels});
    if (reader->width() == 0 || reader->height() == 0 ||
        uint64_t{reader->width()} * reader->height() > kMaxPixels) {
      Finding("an image outside the limits was opened");
    }
    const uint32_t bandRows =
        static_cast<uint32_t>(std::max<size_t>(1, kBandBytes / reader->rowBytes()));
    std::vector<uint8_t> band(reader->rowBytes() * bandRows);
    while (reader->rowsRead() < reader->height()) {
      const uint32_t rows = std::min(bandRows, reader->height() - reader->rowsRead());
      reader->ReadRows(band.data(), rows);
      if (!reader->indexed()) {
        for (size_t i = 3; i < reader->rowBytes() * rows; i += 4) {
          if (band[i] != 255) Finding("a pixel was left transparent");
        }
      }
    }
  } catch (const ImageError &) {
    // Refused with a message: what a damaged file should get.
  }
  return 0;
}
