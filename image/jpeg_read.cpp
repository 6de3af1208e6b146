// JPEG reading with libjpeg, a band of rows at a time, to RGBA. libjpeg
// reports errors through error_exit, and here its warnings too (data cut
// short, corrupt data): both jump back to the one function that drives it,
// which holds only trivially destructible locals.
//
// The EXIF Orientation tag (read with libexif from the APP1 marker libjpeg
// keeps) is applied, so a phone's photo of a paper map comes out the way
// viewers show it. A turned or mirrored image is decoded whole first (at
// most kMaxOrientedPixels), then handed out a band at a time.
// jpeglib.h uses size_t and FILE without including their headers.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <libexif/exif-data.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/image_readers.h"

namespace tilechart::image {

namespace {

// Beyond this libjpeg refuses to allocate (a progressive JPEG holds all
// of its coefficients).
constexpr long kJpegMemoryLimit = 1L << 30;

// Turned or mirrored images are held whole while read (4 bytes a pixel).
constexpr uint64_t kMaxOrientedPixels = 64'000'000;

struct JpegErrors {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = "damaged JPEG data";
  int code = 0;
};

void OnError(j_common_ptr info) {
  auto *errors = reinterpret_cast<JpegErrors *>(info->err);
  (*info->err->format_message)(info, errors->message);
  errors->code = info->err->msg_code;
  std::longjmp(errors->jump, 1);
}

// Level -1 is a warning: the data is damaged and libjpeg would go on with
// made-up pixels. Higher levels are trace messages.
void OnMessage(j_common_ptr info, int level) {
  if (level < 0) OnError(info);
}

struct JpegState {
  FILE *file = nullptr;
  jpeg_decompress_struct info{};
  JpegErrors errors;
  bool created = false;

  ~JpegState() {
    if (created) jpeg_destroy_decompress(&info);
    if (file != nullptr) std::fclose(file);
  }
};

bool ReadHeader(JpegState &state) {
  if (setjmp(state.errors.jump)) return false;
  jpeg_create_decompress(&state.info);
  state.created = true;
  state.info.mem->max_memory_to_use = kJpegMemoryLimit;
  jpeg_stdio_src(&state.info, state.file);
  // APP1 holds EXIF, for its Orientation tag.
  jpeg_save_markers(&state.info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&state.info, TRUE);
  return true;
}

bool Start(JpegState &state, J_COLOR_SPACE out) {
  if (setjmp(state.errors.jump)) return false;
  state.info.out_color_space = out;
  jpeg_start_decompress(&state.info);
  return true;
}

bool ReadLines(JpegState &state, JSAMPROW *rows, JDIMENSION count) {
  if (setjmp(state.errors.jump)) return false;
  JDIMENSION done = 0;
  while (done < count) {
    const JDIMENSION got = jpeg_read_scanlines(&state.info, rows + done, count - done);
    if (got == 0) return false;
    done += got;
  }
  return true;
}

bool Finish(JpegState &state) {
  if (setjmp(state.errors.jump)) return false;
  jpeg_finish_decompress(&state.info);
  return true;
}

// The EXIF Orientation (1 to 8) of the file's first EXIF APP1 marker; 1
// (as stored) when there is none or it is out of range.
int ExifOrientation(const jpeg_decompress_struct &info) {
  for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 ||
        std::memcmp(m->data, "Exif\0\0", 6) != 0) {
      continue;
    }
    ExifData *exif = exif_data_new_from_data(m->data, m->data_length);
    if (exif == nullptr) return 1;
    int orientation = 1;
    if (ExifEntry *entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1) {
      orientation = exif_get_short(entry->data, exif_data_get_byte_order(exif));
    }
    exif_data_unref(exif);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
  }
  return 1;
}

// Orientations 5 to 8 swap width and height.
bool SwapsSides(int orientation) { return orientation >= 5; }

const char *ColourModel(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE:
      return "gray";
    case JCS_RGB:
      return "RGB";
    case JCS_YCbCr:
      return "YCbCr";
    case JCS_CMYK:
      return "CMYK";
    case JCS_YCCK:
      return "YCCK";
    default:
      return "unknown";
  }
}

class JpegReader final : public ImageReader {
 public:
  JpegReader(FILE *file, const std::string &name, const ImageLimits &limits) {
    name_ = name;
    state_.file = file;
    state_.info.err = jpeg_std_error(&state_.errors.manager);
    state_.errors.manager.error_exit = OnError;
    state_.errors.manager.emit_message = OnMessage;
    if (!ReadHeader(state_)) Fail();
    CheckImageSize(name, state_.info.image_width, state_.info.image_height, limits);
    const J_COLOR_SPACE space = state_.info.jpeg_color_space;
    switch (space) {
      case JCS_GRAYSCALE:
      case JCS_RGB:
      case JCS_YCbCr:
        break;
      case JCS_CMYK:
      case JCS_YCCK:
        cmyk_ = true;
        // Adobe's applications store CMYK inverted (0 is full ink) and
        // mark it with their APP14 marker; others store it plainly.
        inverted_ = state_.info.saw_Adobe_marker != 0;
        break;
      default:
        throw ImageError(name + ": a JPEG in an unsupported colour model (" +
                         std::to_string(state_.info.num_components) +
                         " components); gray, RGB, YCbCr, CMYK and YCCK are read");
    }
    if (!Start(state_, cmyk_ ? JCS_CMYK : JCS_EXT_RGBA)) Fail();
    if (state_.info.output_components != 4) {
      throw ImageError(name + ": unexpected JPEG layout (" + ColourModel(space) + ")");
    }
    orientation_ = ExifOrientation(state_.info);
    stored_width_ = state_.info.output_width;
    stored_height_ = state_.info.output_height;
    width_ = SwapsSides(orientation_) ? stored_height_ : stored_width_;
    height_ = SwapsSides(orientation_) ? stored_width_ : stored_height_;
    if (orientation_ != 1 && uint64_t{width_} * height_ > kMaxOrientedPixels) {
      throw ImageError(name + ": a turned or mirrored JPEG (EXIF orientation " +
                       std::to_string(orientation_) + ") is held whole while read, and " +
                       std::to_string(width_) + " x " + std::to_string(height_) +
                       " pixels are more than the " + std::to_string(kMaxOrientedPixels) +
                       " allowed");
    }
  }

  const char *format() const noexcept override { return "JPEG"; }

 protected:
  void Read(uint8_t *out, uint32_t rows) override {
    if (orientation_ == 1) {
      ReadStored(out, rows);
      return;
    }
    if (whole_.empty()) {
      whole_.resize(size_t{stored_width_} * stored_height_ * 4);
      ReadStored(whole_.data(), stored_height_);
    }
    for (uint32_t y = 0; y < rows; ++y) {
      uint8_t *row = out + size_t{y} * rowBytes();
      for (uint32_t x = 0; x < width_; ++x) {
        const uint8_t *from = whole_.data() + StoredIndex(x, rowsRead_ + y) * 4;
        std::copy(from, from + 4, row + size_t{x} * 4);
      }
    }
    if (rowsRead_ + rows == height_) std::vector<uint8_t>().swap(whole_);
  }

 private:
  [[noreturn]] void Fail() {
    const std::string raw = state_.errors.message;
    if (state_.errors.code == JWRN_JPEG_EOF || state_.errors.code == JERR_INPUT_EOF ||
        state_.errors.code == JERR_INPUT_EMPTY) {
      throw ImageError(name_ + ": the JPEG file is cut short (libjpeg: " + raw + ")");
    }
    if (state_.errors.code == JERR_NO_BACKING_STORE || state_.errors.code == JERR_OUT_OF_MEMORY) {
      throw ImageError(name_ + ": decoding this JPEG needs more than " +
                       std::to_string(kJpegMemoryLimit >> 20) + " MiB (libjpeg: " + raw + ")");
    }
    throw ImageError(name_ + ": damaged JPEG data (libjpeg: " + raw + ")");
  }

  // `rows` rows as stored in the file, RGBA.
  void ReadStored(uint8_t *out, uint32_t rows) {
    const size_t storedRowBytes = size_t{stored_width_} * 4;
    std::vector<JSAMPROW> pointers(rows);
    for (uint32_t y = 0; y < rows; ++y) pointers[y] = out + y * storedRowBytes;
    if (!ReadLines(state_, pointers.data(), rows)) Fail();
    if (cmyk_) ToRgba(out, size_t{stored_width_} * rows);
    if (stored_rows_ += rows; stored_rows_ == stored_height_ && !Finish(state_)) Fail();
  }

  // The stored pixel shown at (x, y) under the EXIF orientation.
  size_t StoredIndex(uint32_t x, uint32_t y) const {
    const uint32_t w = stored_width_, h = stored_height_;
    uint32_t sx = x, sy = y;
    switch (orientation_) {
      case 2:  // mirrored left to right
        sx = w - 1 - x;
        break;
      case 3:  // turned half round
        sx = w - 1 - x;
        sy = h - 1 - y;
        break;
      case 4:  // mirrored top to bottom
        sy = h - 1 - y;
        break;
      case 5:  // transposed
        sx = y;
        sy = x;
        break;
      case 6:  // to be turned a quarter clockwise
        sx = y;
        sy = h - 1 - x;
        break;
      case 7:  // transversed
        sx = w - 1 - y;
        sy = h - 1 - x;
        break;
      case 8:  // to be turned a quarter anticlockwise
        sx = w - 1 - y;
        sy = x;
        break;
      default:
        break;
    }
    return size_t{sy} * w + sx;
  }

  // CMYK to RGB in place: each colour is its ink's complement times the
  // complement of black.
  void ToRgba(uint8_t *pixels, size_t count) const {
    for (size_t i = 0; i < count; ++i, pixels += 4) {
      uint32_t c = pixels[0];
      uint32_t m = pixels[1];
      uint32_t y = pixels[2];
      uint32_t k = pixels[3];
      if (!inverted_) {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        k = 255 - k;
      }
      pixels[0] = static_cast<uint8_t>((c * k + 127) / 255);
      pixels[1] = static_cast<uint8_t>((m * k + 127) / 255);
      pixels[2] = static_cast<uint8_t>((y * k + 127) / 255);
      pixels[3] = 255;
    }
  }

  JpegState state_;
  bool cmyk_ = false;
  bool inverted_ = false;
  int orientation_ = 1;
  uint32_t stored_width_ = 0;
  uint32_t stored_height_ = 0;
  uint32_t stored_rows_ = 0;
  std::vector<uint8_t> whole_;  // the stored image, for orientations 2 to 8
};

}  // namespace

std::unique_ptr<ImageReader> OpenJpeg(FILE *file, const std::string &name,
                                      const ImageLimits &limits) {
  return std::make_unique<JpegReader>(file, name, limits);
}

}  // namespace tilechart::image
