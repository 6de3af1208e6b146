// PNG reading with libpng, a row at a time. libpng reports errors by
// longjmp, so each function that calls setjmp holds only trivially
// destructible locals and makes no C++ call that could be skipped; buffers
// are sized outside them.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/image_readers.h"
#include "image/png_inflate_ahead.h"

namespace tilechart::image {

namespace {

constexpr size_t kMessageSize = 200;

// libpng's own words for what went wrong, and what they mean to a person.
struct Explanation {
  const char *libpng;
  const char *meaning;
};
constexpr Explanation kExplanations[] = {
    {"Read Error", "the file is cut short inside the image data"},
    {"Not enough image data", "the image data ends before the last row"},
    {"bad adaptive filter value", "the image data is damaged (a row has a bad filter byte)"},
    {"CRC error", "the file is damaged (a chunk fails its checksum)"},
    {"invalid", "the image data is damaged (its compressed stream is invalid)"},
    {"incorrect", "the image data is damaged (its compressed stream is invalid)"},
    {"Too much image data", "the image data runs on past the last row"},
    {"IHDR", "the image header is damaged"},
};

std::string Explain(const char *text) {
  for (const Explanation &e : kExplanations) {
    if (std::strstr(text, e.libpng) != nullptr) {
      return std::string(e.meaning) + " (libpng: " + text + ")";
    }
  }
  return std::string("damaged PNG data (libpng: ") + text + ")";
}

struct PngState {
  FILE *file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::unique_ptr<PngInflateAhead> ahead;  // reads the file, when inflating ahead
  char message[kMessageSize] = "damaged PNG data";

  ~PngState() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    ahead.reset();
    if (file != nullptr) std::fclose(file);
  }
};

void ReadAhead(png_structp png, png_bytep out, size_t size) {
  auto *ahead = static_cast<PngInflateAhead *>(png_get_io_ptr(png));
  if (const char *failure = ahead->Read(out, size); failure != nullptr) png_error(png, failure);
}

void OnError(png_structp png, png_const_charp text) {
  auto *state = static_cast<PngState *>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", text);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

struct PngShape {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int colourType = 0;
  bool interlaced = false;
};

bool ReadHeader(PngState &state, PngShape &shape) {
  if (setjmp(png_jmpbuf(state.png))) return false;
  png_read_info(state.png, state.info);
  int bitDepth = 0;
  int interlace = 0;
  png_get_IHDR(state.png, state.info, &shape.width, &shape.height, &bitDepth, &shape.colourType,
               &interlace, nullptr, nullptr);
  shape.interlaced = interlace != PNG_INTERLACE_NONE;
  return true;
}

// Palette images are unpacked to one index a byte; all others become 8-bit
// RGBA (alpha from tRNS where there is one) and are laid over white later.
// No gamma transform is set, so values stay as the file holds them.
bool SetTransforms(PngState &state, bool indexed) {
  if (setjmp(png_jmpbuf(state.png))) return false;
  if (indexed) {
    png_set_packing(state.png);
  } else {
    png_set_expand(state.png);
    png_set_scale_16(state.png);
    png_set_gray_to_rgb(state.png);
    png_set_add_alpha(state.png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(state.png);
  png_read_update_info(state.png, state.info);
  return true;
}

bool ReadOneRow(PngState &state, png_bytep row) {
  if (setjmp(png_jmpbuf(state.png))) return false;
  png_read_row(state.png, row, nullptr);
  return true;
}

bool ReadAll(PngState &state, png_bytepp rows) {
  if (setjmp(png_jmpbuf(state.png))) return false;
  png_read_image(state.png, rows);
  return true;
}

bool ReadEnd(PngState &state) {
  if (setjmp(png_jmpbuf(state.png))) return false;
  png_read_end(state.png, nullptr);
  return true;
}

class PngReader final : public ImageReader {
 public:
  PngReader(FILE *file, const std::string &name, const ImageLimits &limits,
            PngInflation inflation) {
    name_ = name;
    state_.file = file;
    state_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state_, OnError, OnWarning);
    if (state_.png != nullptr) state_.info = png_create_info_struct(state_.png);
    if (state_.info == nullptr) throw ImageError(name + ": out of memory");
    // The header is checked against the limits below; these only keep
    // libpng's own sizes in range.
    png_set_user_limits(state_.png, 0x7FFFFFFF, 0x7FFFFFFF);
    if (inflation == PngInflation::kAhead) {
      // The walker checks the critical chunks' CRCs and the Adler-32
      // itself; libpng checks the ancillary chunks' as usual.
      state_.ahead = std::make_unique<PngInflateAhead>(file);
      png_set_read_fn(state_.png, state_.ahead.get(), ReadAhead);
      png_set_crc_action(state_.png, PNG_CRC_QUIET_USE, PNG_CRC_DEFAULT);
      png_set_option(state_.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    } else {
      png_init_io(state_.png, file);
    }
    PngShape shape;
    if (!ReadHeader(state_, shape)) Fail();
    CheckImageSize(name, shape.width, shape.height, limits);
    if (shape.interlaced && uint64_t{shape.width} * shape.height > kMaxInterlacedPixels) {
      throw ImageError(name + ": interlaced PNG of " + std::to_string(shape.width) + " x " +
                       std::to_string(shape.height) +
                       " pixels; interlaced images are read whole, at most " +
                       std::to_string(kMaxInterlacedPixels) + " pixels: save it non-interlaced");
    }
    width_ = shape.width;
    height_ = shape.height;
    indexed_ = shape.colourType == PNG_COLOR_TYPE_PALETTE;
    interlaced_ = shape.interlaced;
    // Without an alpha channel or a tRNS chunk every pixel is opaque: no
    // pass over the rows to lay them over white.
    opaque_ = (shape.colourType & PNG_COLOR_MASK_ALPHA) == 0 &&
              png_get_valid(state_.png, state_.info, PNG_INFO_tRNS) == 0;
    if (indexed_) ReadPalette();
    if (!SetTransforms(state_, indexed_)) Fail();
    if (png_get_rowbytes(state_.png, state_.info) != rowBytes()) {
      throw ImageError(name + ": unexpected PNG row layout");
    }
  }

  const char *format() const noexcept override { return "PNG"; }

 protected:
  void Read(uint8_t *out, uint32_t rows) override {
    if (interlaced_) {
      ReadInterlaced(out, rows);
    } else {
      for (uint32_t y = 0; y < rows; ++y) {
        if (!ReadOneRow(state_, out + y * rowBytes())) Fail();
      }
    }
    if (!indexed_ && !opaque_) LayOverWhite(out, size_t{width_} * rows);
    if (rowsRead_ + rows == height_ && !ReadEnd(state_)) Fail();
  }

 private:
  [[noreturn]] void Fail() { throw ImageError(name_ + ": " + Explain(state_.message)); }

  // The palette with any transparent entries laid over white.
  void ReadPalette() {
    png_colorp colours = nullptr;
    int count = 0;
    png_get_PLTE(state_.png, state_.info, &colours, &count);
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if (png_get_valid(state_.png, state_.info, PNG_INFO_tRNS)) {
      png_get_tRNS(state_.png, state_.info, &alpha, &alphaCount, nullptr);
    }
    for (int i = 0; i < count && i < 256; ++i) {
      const uint8_t a = alpha != nullptr && i < alphaCount ? alpha[i] : 255;
      palette_[static_cast<size_t>(i)] = {OverWhite(colours[i].red, a),
                                          OverWhite(colours[i].green, a),
                                          OverWhite(colours[i].blue, a)};
    }
  }

  // Adam7 spreads every row over the whole file: read it all at the first
  // call, then hand out rows from it.
  void ReadInterlaced(uint8_t *out, uint32_t rows) {
    if (whole_.empty()) {
      whole_.resize(rowBytes() * height_);
      std::vector<png_bytep> pointers(height_);
      for (size_t y = 0; y < pointers.size(); ++y) pointers[y] = whole_.data() + y * rowBytes();
      if (!ReadAll(state_, pointers.data())) Fail();
    }
    std::memcpy(out, whole_.data() + size_t{rowsRead_} * rowBytes(), size_t{rows} * rowBytes());
  }

  PngState state_;
  bool interlaced_ = false;
  bool opaque_ = false;
  std::vector<uint8_t> whole_;
};

}  // namespace

std::unique_ptr<ImageReader> OpenPng(FILE *file, const std::string &name, const ImageLimits &limits,
                                     PngInflation inflation) {
  return std::make_unique<PngReader>(file, name, limits, inflation);
}

}  // namespace tilechart::image
