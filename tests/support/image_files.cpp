/*
 * Writes PNG and JPEG fixtures, reads PNGs back as palette indices or RGBA, and computes the block
 * means of a palette picture. The PNG writers prepare rows for WriteAnyPng, and the JPEG writers
 * share WriteAnyJpeg. These two and ReadPalettePng own the file and the library structs, while
 * helpers encode or decode under setjmp and return false on a longjmp. The owner then destroys the
 * structs before it throws.
 */
#include "image_files.h"

// jpeglib.h uses size_t and FILE without including their headers.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
// clang-format off
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <png.h>
// clang-format on

namespace tilechart::test {
namespace {

struct File {
  explicit File(const std::string &path, const char *mode)
      : handle(std::fopen(path.c_str(), mode)) {
    if (handle == nullptr) throw std::runtime_error("cannot open " + path);
  }
  ~File() { std::fclose(handle); }
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  FILE *handle;
};

// libpng longjmps on errors: these functions hold only trivially
// destructible locals across setjmp.
bool WritePng(png_structp png, png_infop info, FILE *file, png_uint_32 width, png_uint_32 height,
              int bitDepth, int colourType, const png_color *palette, int paletteSize,
              const PngExtras &extras, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, bitDepth, colourType,
               extras.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (palette != nullptr) png_set_PLTE(png, info, palette, paletteSize);
  if (!extras.paletteAlpha.empty()) {
    png_set_tRNS(png, info, extras.paletteAlpha.data(),
                 static_cast<int>(extras.paletteAlpha.size()), nullptr);
  }
  if (extras.gamma != 0) png_set_gAMA(png, info, extras.gamma);
  char key[] = "Comment";
  char before[] = "written before the image data";
  char after[] = "written after the image data";
  png_text text{};
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = key;
  if (extras.textChunks) {
    text.text = before;
    png_set_text(png, info, &text, 1);
  }
  // A small buffer, so the rows of an unfinished file reach it in IDATs.
  if (extras.rowsWritten < height) png_set_compression_buffer_size(png, 8);
  // Set after the small buffer above, so an explicit size wins even for an unfinished file.
  if (extras.idatBytes != 0) png_set_compression_buffer_size(png, extras.idatBytes);
  if (extras.compressionLevel >= 0) png_set_compression_level(png, extras.compressionLevel);
  png_write_info(png, info);
  // With rowsWritten 10 and height 100, rows 0 to 9 go out and png_write_end is never reached, so
  // the file has no IEND chunk. The default UINT32_MAX is not below any height.
  if (extras.rowsWritten < height) {
    for (png_uint_32 y = 0; y < extras.rowsWritten; ++y) png_write_row(png, rows[y]);
    // Pushes out what zlib still holds back; without it the last rows might never reach the file.
    png_write_flush(png);
    return true;
  }
  png_write_image(png, rows);
  if (extras.textChunks) {
    text.text = after;
    png_set_text(png, info, &text, 1);
  }
  // png_write_info marked the first text as written, so only the one added since goes out here. A
  // null info leaves just the IEND chunk to write.
  png_write_end(png, extras.textChunks ? info : nullptr);
  return true;
}

void WriteAnyPng(const std::string &path, uint32_t width, uint32_t height, int bitDepth,
                 int colourType, const std::vector<png_color> &palette,
                 std::vector<uint8_t> &packed, size_t rowBytes, const PngExtras &extras) {
  File file(path, "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(height);
  // packed must hold whole rows for the wrap to land on a row start: with 40 bytes a row and 10
  // rows, row 12 gets 480 % 400 = 80, the start of row 2. When nothing is packed, the modulus 1
  // avoids a division by zero.
  for (size_t y = 0; y < height; ++y) {
    // A file that claims more rows than it holds repeats the rows it has.
    rows[y] = packed.data() + (y * rowBytes) % (packed.empty() ? 1 : packed.size());
  }
  const bool ok = WritePng(png, info, file.handle, width, height, bitDepth, colourType,
                           palette.empty() ? nullptr : palette.data(),
                           static_cast<int>(palette.size()), extras, rows.data());
  png_destroy_write_struct(&png, &info);
  if (!ok) throw std::runtime_error("libpng could not write " + path);
}

struct ReadShape {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int colourType = 0;
};

// Stops before the image data and leaves png ready for ReadPngRows. The two are separate so that
// ReadPalettePng can size its vectors from the header in between, outside any setjmp frame.
bool ReadPngShape(png_structp png, png_infop info, FILE *file, ReadShape &shape) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_read_info(png, info);
  png_get_IHDR(png, info, &shape.width, &shape.height, &shape.bitDepth, &shape.colourType, nullptr,
               nullptr, nullptr);
  return true;
}

bool ReadPngRows(png_structp png, png_bytepp rows) {
  // The jump point set in ReadPngShape died when that function returned, so this call needs its
  // own.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

// manager must stay the first member: libjpeg hands back only a pointer to it, which OnJpegError
// casts to the whole struct to reach jump.
struct JpegErrors {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
};

// Replaces libjpeg's default handler, which ends the process. It must not return; the 1 makes
// setjmp in CompressJpeg take its false branch.
void OnJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors *>(info->err)->jump, 1);
}

bool CompressJpeg(jpeg_compress_struct &info, JpegErrors &errors, FILE *file, uint32_t width,
                  uint32_t height, const uint8_t *pixels, int quality, bool cmyk,
                  const std::vector<uint8_t> *exif) {
  if (setjmp(errors.jump)) return false;
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = width;
  info.image_height = height;
  info.input_components = cmyk ? 4 : 3;
  info.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  // Chooses defaults from in_color_space, so that is set first; the colour space and quality calls
  // come later because this one would overwrite them.
  jpeg_set_defaults(&info);
  if (cmyk) {
    jpeg_set_colorspace(&info, JCS_YCCK);
    info.write_Adobe_marker = TRUE;
  }
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  if (exif != nullptr) {
    // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline. APP1
    // is the segment EXIF readers look in.
    jpeg_write_marker(&info, JPEG_APP0 + 1, exif->data(), static_cast<unsigned>(exif->size()));
  }
  const size_t rowBytes = size_t{width} * (cmyk ? 4 : 3);
  while (info.next_scanline < info.image_height) {
    // libjpeg takes rows as non-const pointers but only reads them.
    JSAMPROW row = const_cast<uint8_t *>(pixels + size_t{info.next_scanline} * rowBytes);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  return true;
}

}  // namespace

// Packs one-byte indices into bitDepth bits each, leftmost pixel in the highest bits. Each index
// must fit in bitDepth, or its bits spill into a neighbour. Five pixels at 2 bits need (10 + 7) /
// 8 = 2 bytes a row.
void WritePalettePng(const std::string &path, const PaletteImage &image, int bitDepth,
                     const PngExtras &extras) {
  const size_t rowBytes = (size_t{image.width} * static_cast<size_t>(bitDepth) + 7) / 8;
  // Only the rows written are packed (and given).
  const size_t height = std::min<size_t>(image.height, extras.rowsWritten);
  std::vector<uint8_t> packed(rowBytes * height);
  const int perByte = 8 / bitDepth;
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < image.width; ++x) {
      const uint8_t index = image.indices[y * image.width + x];
      // At 2 bits, x = 1 gives 8 - 2 * 2 = 4, so it fills bits 5 and 4 of byte 0; x = 4 gives 6
      // and starts byte 1.
      const int shift = 8 - bitDepth * (1 + static_cast<int>(x) % perByte);
      packed[y * rowBytes + x / static_cast<size_t>(perByte)] |=
          static_cast<uint8_t>(index << shift);
    }
  }
  std::vector<png_color> palette;
  for (const Colour &c : image.palette) palette.push_back({c.red, c.green, c.blue});
  WriteAnyPng(path, image.width, image.height, bitDepth, PNG_COLOR_TYPE_PALETTE, palette, packed,
              rowBytes, extras);
}

// A channels value other than 1, 2 or 3 is written as RGBA. The sample depth comes from extras: 10
// RGB pixels at 16 bits take 10 * (3 * 16 / 8) = 60 bytes a row.
void WriteTrueColourPng(const std::string &path, uint32_t width, uint32_t height, int channels,
                        const std::vector<uint8_t> &pixels, const PngExtras &extras) {
  const int colourType = channels == 1   ? PNG_COLOR_TYPE_GRAY
                         : channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                         : channels == 3 ? PNG_COLOR_TYPE_RGB
                                         : PNG_COLOR_TYPE_RGB_ALPHA;
  std::vector<uint8_t> rows = pixels;
  WriteAnyPng(path, width, height, extras.bitDepth, colourType, {}, rows,
              size_t{width} * static_cast<size_t>(channels * extras.bitDepth / 8), extras);
}

static void WriteAnyJpeg(const std::string &path, uint32_t width, uint32_t height,
                         const std::vector<uint8_t> &pixels, int quality, bool cmyk,
                         const std::vector<uint8_t> *exif = nullptr) {
  File file(path, "wb");
  jpeg_compress_struct info{};
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnJpegError;
  const bool ok =
      CompressJpeg(info, errors, file.handle, width, height, pixels.data(), quality, cmyk, exif);
  jpeg_destroy_compress(&info);
  if (!ok) throw std::runtime_error("libjpeg could not write " + path);
}

void WriteJpeg(const std::string &path, uint32_t width, uint32_t height,
               const std::vector<uint8_t> &rgb, int quality) {
  WriteAnyJpeg(path, width, height, rgb, quality, false);
}

void WriteJpegWithOrientation(const std::string &path, uint32_t width, uint32_t height,
                              const std::vector<uint8_t> &rgb, int quality, int orientation) {
  // The EXIF block as a camera writes it, made by libexif.
  ExifData *data = exif_data_new();
  exif_data_set_byte_order(data, EXIF_BYTE_ORDER_INTEL);
  ExifEntry *entry = exif_entry_new();
  // Added before it is initialised, because exif_entry_initialize takes the byte order from the
  // parent data. The content holds its own reference, so the unref below drops just this
  // function's.
  exif_content_add_entry(data->ifd[EXIF_IFD_0], entry);
  exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
  exif_set_short(entry->data, EXIF_BYTE_ORDER_INTEL, static_cast<ExifShort>(orientation));
  exif_entry_unref(entry);
  unsigned char *bytes = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data, &bytes, &size);
  exif_data_unref(data);
  if (bytes == nullptr) throw std::runtime_error("libexif could not make an EXIF block");
  // The saved block already starts with the Exif header, so it serves as the marker's payload as
  // it stands.
  const std::vector<uint8_t> exif(bytes, bytes + size);
  std::free(bytes);
  WriteAnyJpeg(path, width, height, rgb, quality, false, &exif);
}

void WriteAdobeCmykJpeg(const std::string &path, uint32_t width, uint32_t height,
                        const std::vector<uint8_t> &invertedCmyk, int quality) {
  WriteAnyJpeg(path, width, height, invertedCmyk, quality, true);
}

PaletteImage ReadPalettePng(const std::string &path) {
  File file(path, "rb");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  // Rows longer than libpng's default limit of a million pixels are read
  // too: render writes them.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_infop info = png_create_info_struct(png);
  ReadShape shape;
  PaletteImage image;
  bool ok = ReadPngShape(png, info, file.handle, shape) &&
            shape.colourType == PNG_COLOR_TYPE_PALETTE && shape.bitDepth == 8;
  if (ok) {
    png_colorp colours = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &colours, &count);
    for (int i = 0; i < count; ++i) {
      // colours points into memory that info owns, so the entries are copied before the destroy
      // call.
      image.palette.push_back({colours[i].red, colours[i].green, colours[i].blue});
    }
    image.width = shape.width;
    image.height = shape.height;
    image.indices.resize(size_t{shape.width} * shape.height);
    std::vector<png_bytep> rows(shape.height);
    // At 8 bits a pixel the row stride is the width, so libpng decodes straight into indices.
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = image.indices.data() + y * shape.width;
    ok = ReadPngRows(png, rows.data());
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) throw std::runtime_error(path + " is not a readable 8-bit palette PNG");
  return image;
}

RgbaImage ReadRgbaPng(const std::string &path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    throw std::runtime_error(path + ": " + image.message);
  }
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE depends on format, so that is set first: a 3 x 2 image as RGBA gives 24 bytes.
  RgbaImage out{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    throw std::runtime_error(path + ": " + image.message);
  }
  return out;
}

// n must not be 0. Sizes round up, so width 10 with n = 4 gives 13 / 4 = 3 blocks, and each block
// covers at least one pixel, which keeps covered above 0 in the divisions below.
RgbaImage BlockMeans(const PaletteImage &picture, uint32_t n) {
  RgbaImage out{(picture.width + n - 1) / n, (picture.height + n - 1) / n, {}};
  for (uint32_t by = 0; by < out.height; ++by) {
    for (uint32_t bx = 0; bx < out.width; ++bx) {
      uint64_t covered = 0, sums[3] = {0, 0, 0};
      for (uint32_t y = by * n; y < std::min(picture.height, (by + 1) * n); ++y) {
        for (uint32_t x = bx * n; x < std::min(picture.width, (bx + 1) * n); ++x) {
          const Colour &c = picture.palette[picture.indices[size_t{y} * picture.width + x]];
          sums[0] += c.red;
          sums[1] += c.green;
          sums[2] += c.blue;
          ++covered;
        }
      }
      // Every covered pixel is opaque: the colour is the plain mean of the
      // covered ones, the alpha the covered share of the n x n places.
      for (uint64_t sum : sums)
        out.rgba.push_back(static_cast<uint8_t>((sum + covered / 2) / covered));
      const uint64_t places = uint64_t{n} * n;
      // For a block with 2 of its 4 columns inside the picture and all 4 rows, covered is 8 of 16
      // places: (8 * 255 + 8) / 16 = 128.
      out.rgba.push_back(static_cast<uint8_t>((covered * 255 + places / 2) / places));
    }
  }
  return out;
}

}  // namespace tilechart::test
