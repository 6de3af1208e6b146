// libpng reports errors by longjmp: each function that calls setjmp holds
// only trivially destructible locals, and the message is turned into an
// exception after the jump has landed.
#include "tools/image/png_row_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace tilechart::image {

namespace {
constexpr size_t kMessageSize = 200;
}  // namespace

struct PngRowWriter::State {
  FILE *file = nullptr;
  // Start fills these in order: png, then info. Either stays null if its creation fails, and the
  // destructor copes with both cases.
  png_structp png = nullptr;
  png_infop info = nullptr;
  bool ownsFile = false;
  // libpng holds a pointer to this buffer as its error pointer, so the State must stay at one
  // address while png lives; it is heap-allocated and never copied.
  char message[kMessageSize] = "cannot write PNG data";

  // The libpng structs go first, then the stream they write to. A stream the caller lent is left
  // open.
  ~State() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (ownsFile && file != nullptr) std::fclose(file);
  }
};

// Defined here because State is a complete type only in this file; the header can then hold a
// unique_ptr to it.
void PngRowWriter::StateDeleter::operator()(State *state) const { delete state; }

namespace {

// libpng's stdio writer reports a failed fwrite as "Write Error"; errno
// still holds the system's reason.
void OnError(png_structp png, png_const_charp text) {
  // Saved before any other call can overwrite it.
  const int error = errno;
  auto *message = static_cast<char *>(png_get_error_ptr(png));
  // With errno at ENOSPC the message becomes "cannot write: " and the system's text for a full
  // disk; with errno 0 libpng's own words are kept.
  if (std::strcmp(text, "Write Error") == 0 && error != 0) {
    std::snprintf(message, kMessageSize, "cannot write: %s", std::strerror(error));
  } else {
    std::snprintf(message, kMessageSize, "%s", text);
  }
  // libpng requires that an error handler never returns. The jump lands in whichever of the three
  // functions below is running, which then returns false with the message already set.
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

bool WriteHeader(png_structp png, png_infop info, FILE *file, png_uint_32 width, png_uint_32 height,
                 const png_color *colours) {
  // The jump target dies when its function returns, so every function that calls into libpng's
  // writing code sets its own again.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Level 3: on chart renders about 2.4 times faster than zlib's default
  // for files about a quarter larger; encoding is most of a render's time.
  png_set_compression_level(png, 3);
  png_set_PLTE(png, info, colours, 256);
  png_write_info(png, info);
  return true;
}

bool WriteOneRow(png_structp png, const uint8_t *indices) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_row(png, indices);
  return true;
}

bool WriteEnd(png_structp png) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

PngRowWriter::PngRowWriter(const std::string &path, uint32_t width, uint32_t height,
                           const RgbPalette &palette)
    : path_(path), height_(height), ownsFile_(true) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw ImageError(path + ": cannot create: " + std::strerror(errno));
  Start(file, width, palette);
}

PngRowWriter::PngRowWriter(std::FILE *file, const std::string &name, uint32_t width,
                           uint32_t height, const RgbPalette &palette)
    : path_(name), height_(height) {
  Start(file, width, palette);
}

// Uses path_, height_ and ownsFile_, so the constructors set those first.
void PngRowWriter::Start(std::FILE *file, uint32_t width, const RgbPalette &palette) {
  state_.reset(new State);
  // Handed over before anything can fail, so that resetting the state also closes an owned file.
  state_->file = file;
  state_->ownsFile = ownsFile_;
  state_->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state_->message, OnError, OnWarning);
  if (state_->png != nullptr) state_->info = png_create_info_struct(state_->png);
  png_color colours[256];
  for (size_t i = 0; i < 256; ++i) {
    colours[i] = {palette[i].red, palette[i].green, palette[i].blue};
  }
  if (state_->info == nullptr ||
      !WriteHeader(state_->png, state_->info, state_->file, width, height_, colours)) {
    // Copied out before the reset below, which frees the buffer. A constructor that throws never
    // reaches the destructor, so the partial file is closed and removed here.
    const std::string message =
        path_ + ": " + (state_->info == nullptr ? "out of memory" : state_->message);
    state_.reset();
    if (ownsFile_) std::remove(path_.c_str());
    throw ImageError(message);
  }
}

PngRowWriter::~PngRowWriter() {
  // Closes the file before removing it, as some systems refuse to delete an open one.
  state_.reset();
  if (ownsFile_ && !finished_) std::remove(path_.c_str());
}

void PngRowWriter::Fail() { throw ImageError(path_ + ": " + state_->message); }

void PngRowWriter::WriteRow(const uint8_t *indices) {
  // For a height of 2, the calls made at counts 0 and 1 pass and the third is refused before
  // libpng sees it.
  if (rowsWritten_ >= height_) {
    std::snprintf(state_->message, sizeof state_->message, "more rows than the image holds");
    Fail();
  }
  if (!WriteOneRow(state_->png, indices)) Fail();
  // Counted only after success, so Finish cannot take a failed row for a written one.
  ++rowsWritten_;
}

void PngRowWriter::Finish() {
  if (rowsWritten_ != height_) {
    std::snprintf(state_->message, sizeof state_->message, "image ended after %u of %u rows",
                  rowsWritten_, height_);
    Fail();
  }
  if (!WriteEnd(state_->png)) Fail();
  if (!ownsFile_) {
    finished_ = true;
    return;
  }
  FILE *file = state_->file;
  // fclose gives up the stream even when it fails, so the pointer is cleared first; otherwise the
  // destructor would close it twice.
  state_->file = nullptr;
  // Closing flushes buffered bytes, so a full disk may show only here. finished_ is then still
  // false and the destructor removes the file.
  if (std::fclose(file) != 0) {
    std::snprintf(state_->message, sizeof state_->message, "cannot complete the file: %s",
                  std::strerror(errno));
    Fail();
  }
  finished_ = true;
}

}  // namespace tilechart::image
