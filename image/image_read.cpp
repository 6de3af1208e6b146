// Picks the reader from the file's signature, not from its name.
#include "image/image_read.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "image/image_readers.h"

namespace tilechart::image {

// Checks the request and keeps the row count, leaving the decoding to the format's own Read. The
// count moves only after Read returns, so a Read that throws leaves rowsRead_ unchanged.
void ImageReader::ReadRows(uint8_t *out, uint32_t rows) {
  // Subtracting avoids the wrap that rowsRead_ + rows could have. With height 100 and 90 rows
  // read, 10 more pass and 11 throw.
  if (rows > height_ - rowsRead_) {
    throw ImageError(name_ + ": asked for rows past the end of the image");
  }
  if (rows == 0) return;
  Read(out, rows);
  rowsRead_ += rows;
}

void CheckImageSize(const std::string &name, uint64_t width, uint64_t height,
                    const ImageLimits &limits) {
  if (width == 0 || height == 0) throw ImageError(name + ": the image has no pixels");
  // The product is exact while both sides fit in 32 bits, as sizes from IHDR do. An image exactly
  // at the limit passes.
  if (width * height > limits.maxPixels) {
    throw ImageTooLarge(name + ": image too large: " + std::to_string(width) + " x " +
                        std::to_string(height) + " = " + std::to_string(width * height) +
                        " pixels, more than the limit of " + std::to_string(limits.maxPixels));
  }
}

// Works in place. By the header's rule, value 100 at alpha 51 becomes (5100 + 52020) / 255 = 224.
void LayOverWhite(uint8_t *rgba, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, rgba += 4) {
    const uint8_t alpha = rgba[3];
    if (alpha == 255) continue;
    rgba[0] = OverWhite(rgba[0], alpha);
    rgba[1] = OverWhite(rgba[1], alpha);
    rgba[2] = OverWhite(rgba[2], alpha);
    rgba[3] = 255;
  }
}

namespace {

// Each byte is widened before its shift, because a promoted int could overflow at 24 bits. Bytes
// 00 00 01 2C give 300.
uint32_t BigEndian(const unsigned char *bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

}  // namespace

std::unique_ptr<ImageReader> OpenImageStream(std::FILE *file, const std::string &name,
                                             const ImageLimits &limits) {
  // The signature, and for a PNG its IHDR chunk's width and height.
  std::array<unsigned char, 24> head{};
  const size_t got = std::fread(head.data(), 1, head.size(), file);
  if (std::fseek(file, 0, SEEK_SET) != 0) {
    // Saved first, since fclose may change errno.
    const int error = errno;
    std::fclose(file);
    throw ImageError(name + ": cannot read from the start again: " + std::strerror(error));
  }
  static constexpr std::array<unsigned char, 8> kPng = {0x89, 'P',  'N',  'G',
                                                        '\r', '\n', 0x1A, '\n'};
  if (got >= kPng.size() && std::equal(kPng.begin(), kPng.end(), head.begin())) {
    // The size is checked from the first chunk, before libpng reads on.
    if (got == head.size() && std::memcmp(head.data() + 12, "IHDR", 4) == 0) {
      try {
        // After the 8-byte signature come the chunk's length at 8, its type at 12, width at 16 and
        // height at 20.
        CheckImageSize(name, BigEndian(head.data() + 16), BigEndian(head.data() + 20), limits);
      } catch (...) {
        // No reader owns the stream yet, so it must be closed here before the exception goes on.
        std::fclose(file);
        throw;
      }
    }
    return OpenPng(file, name, limits);
  }
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
    return OpenJpeg(file, name, limits);
  }
  std::fclose(file);
  throw ImageError(name + ": neither a PNG nor a JPEG file");
}

std::unique_ptr<ImageReader> OpenImage(const std::string &path, const ImageLimits &limits) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw ImageError(path + ": cannot open: " + std::strerror(errno));
  // OpenImageStream takes over the stream, so nothing is closed here even when it throws.
  return OpenImageStream(file, path, limits);
}

DecodedImage ReadImageFile(const std::string &path, const ImageLimits &limits) {
  const std::unique_ptr<ImageReader> reader = OpenImage(path, limits);
  // Ten by four pixels need 40 bytes indexed, 160 as RGBA.
  std::vector<uint8_t> pixels(reader->rowBytes() * reader->height());
  reader->ReadRows(pixels.data(), reader->height());
  if (reader->indexed()) {
    return IndexedImage{reader->width(), reader->height(), std::move(pixels), reader->palette()};
  }
  return RgbaImage{reader->width(), reader->height(), std::move(pixels)};
}

}  // namespace tilechart::image
