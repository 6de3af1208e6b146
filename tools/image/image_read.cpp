// Picks the reader from the file's signature, not from its name.
#include "tools/image/image_read.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tilechart::image {

DecodedImage ReadImageFile(const std::string &path) {
  std::array<unsigned char, 8> head{};
  size_t got = 0;
  {
    // The inner block closes the file before the chosen reader is given the path. A file shorter
    // than eight bytes is no error here: `got` records how much of `head` is real.
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw ImageError(path + ": cannot open: " + std::strerror(errno));
    got = std::fread(head.data(), 1, head.size(), file.get());
  }
  static constexpr std::array<unsigned char, 8> kPng = {0x89, 'P',  'N',  'G',
                                                        '\r', '\n', 0x1A, '\n'};
  if (got == kPng.size() && head == kPng) return ReadPngFile(path);
  // Three bytes are enough for a JPEG: the start-of-image marker FF D8 and the FF that begins the
  // next marker.
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return ReadJpegFile(path);
  throw ImageError(path + ": neither a PNG nor a JPEG file");
}

}  // namespace tilechart::image
