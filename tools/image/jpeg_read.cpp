// JPEG reading with libjpeg, decoded straight to RGBA. libjpeg reports
// errors through error_exit, which here jumps back to the one function that
// drives it; that function holds only trivially destructible locals.
// jpeglib.h uses size_t and FILE without including their headers.
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
// clang-format off
#include <jpeglib.h>
// clang-format on
#include <string>
#include <vector>

#include "tools/image/image_read.h"

namespace tilechart::image {

namespace {

struct JpegErrors {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = "damaged JPEG data";
};

void OnError(j_common_ptr info) {
  auto *errors = reinterpret_cast<JpegErrors *>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

void OnMessage(j_common_ptr, int) {}

struct JpegReader {
  FILE *file = nullptr;
  jpeg_decompress_struct info{};
  JpegErrors errors;
  bool created = false;

  ~JpegReader() {
    if (created) jpeg_destroy_decompress(&info);
    if (file != nullptr) std::fclose(file);
  }
};

// Reads the header; false with the message set when libjpeg gave up.
bool ReadHeader(JpegReader &reader) {
  if (setjmp(reader.errors.jump)) return false;
  jpeg_create_decompress(&reader.info);
  reader.created = true;
  jpeg_stdio_src(&reader.info, reader.file);
  jpeg_read_header(&reader.info, TRUE);
  reader.info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&reader.info);
  return true;
}

bool ReadRows(JpegReader &reader, uint8_t *pixels, size_t rowBytes) {
  if (setjmp(reader.errors.jump)) return false;
  while (reader.info.output_scanline < reader.info.output_height) {
    JSAMPROW row = pixels + size_t{reader.info.output_scanline} * rowBytes;
    jpeg_read_scanlines(&reader.info, &row, 1);
  }
  jpeg_finish_decompress(&reader.info);
  return true;
}

}  // namespace

RgbaImage ReadJpegFile(const std::string &path) {
  JpegReader reader;
  reader.file = std::fopen(path.c_str(), "rb");
  if (reader.file == nullptr) throw ImageError(path + ": cannot open: " + std::strerror(errno));
  reader.info.err = jpeg_std_error(&reader.errors.manager);
  reader.errors.manager.error_exit = OnError;
  reader.errors.manager.emit_message = OnMessage;
  if (!ReadHeader(reader)) throw ImageError(path + ": " + reader.errors.message);
  if (reader.info.output_components != 4) throw ImageError(path + ": unexpected JPEG layout");

  RgbaImage image;
  image.width = reader.info.output_width;
  image.height = reader.info.output_height;
  const size_t rowBytes = size_t{image.width} * 4;
  image.pixels.resize(rowBytes * image.height);
  if (!ReadRows(reader, image.pixels.data(), rowBytes)) {
    throw ImageError(path + ": " + reader.errors.message);
  }
  return image;
}

}  // namespace tilechart::image
