// libpng reports errors by longjmp: each function that calls setjmp holds
// only trivially destructible locals, and an error (libpng's message, or an
// exception the sink threw, kept aside) becomes an exception once the jump
// has landed.
#include "image/rgba_png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <string>

#include "image/image_types.h"

namespace tilechart::image {

// Encodes 8-bit RGBA rows as a PNG through libpng, handing the bytes to a sink as they come. The
// constructor sets libpng up and sends the header, AddRow passes on one row, and Finish ends the
// stream once the row count equals the height. All of them share this State, which libpng's
// callbacks get back as a raw pointer, so it must keep its address while `png` lives.
struct RgbaPngWriter::State {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngSink sink;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rows = 0;
  char message[200] = "cannot encode PNG";
  std::exception_ptr sinkError;
};

namespace {

using State = RgbaPngWriter::State;

void OnError(png_structp png, png_const_charp text) {
  auto *state = static_cast<State *>(png_get_error_ptr(png));
  // Copied, and cut to 199 characters, because the text may lie in a libpng stack frame that the
  // jump discards.
  std::snprintf(state->message, sizeof state->message, "%s", text);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnWrite(png_structp png, png_bytep data, png_size_t length) {
  auto *state = static_cast<State *>(png_get_io_ptr(png));
  // A C++ exception must not unwind through libpng's C frames, so it stops here.
  try {
    state->sink(data, length);
  } catch (...) {
    state->sinkError = std::current_exception();
    png_error(png, "the output could not be written");
  }
}

void OnFlush(png_structp) {}

bool Start(State *s, int level) {
  // Set anew in Start, Row and End: a jump buffer is dead once the function that filled it has
  // returned.
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_write_fn(s->png, s, OnWrite, OnFlush);
  png_set_IHDR(s->png, s->info, s->width, s->height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(s->png, level);
  png_write_info(s->png, s->info);
  return true;
}

bool Row(State *s, const uint8_t *rgba) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_write_row(s->png, const_cast<png_bytep>(rgba));
  return true;
}

bool End(State *s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_write_end(s->png, nullptr);
  return true;
}

[[noreturn]] void Fail(State &s) {
  // The sink's own exception comes first; by then `message` holds only OnWrite's general text.
  if (s.sinkError) std::rethrow_exception(s.sinkError);
  throw ImageError(std::string("PNG: ") + s.message);
}

}  // namespace

RgbaPngWriter::RgbaPngWriter(uint32_t width, uint32_t height, int zlibLevel, PngSink sink)
    : state_(std::make_unique<State>()) {
  if (width == 0 || height == 0 || width > PNG_USER_WIDTH_MAX || height > PNG_USER_HEIGHT_MAX) {
    throw ImageError("PNG: cannot write an image of " + std::to_string(width) + " x " +
                     std::to_string(height) + " pixels");
  }
  if (zlibLevel < 0 || zlibLevel > 9) {
    throw ImageError("PNG: compression level " + std::to_string(zlibLevel) + " is not 0 to 9");
  }
  State &s = *state_;
  s.sink = std::move(sink);
  s.width = width;
  s.height = height;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
  if (s.png == nullptr) throw ImageError("PNG: cannot start libpng");
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) throw ImageError("PNG: cannot start libpng");
  if (!Start(&s, zlibLevel)) Fail(s);
}

RgbaPngWriter::~RgbaPngWriter() {
  if (state_->png != nullptr) {
    png_destroy_write_struct(&state_->png, state_->info != nullptr ? &state_->info : nullptr);
  }
}

void RgbaPngWriter::AddRow(const uint8_t *rgba) {
  State &s = *state_;
  // With a height of 3, the fourth call finds `rows` at 3 and throws before libpng sees the row.
  if (s.rows == s.height)
    throw ImageError("PNG: a row past the last of " + std::to_string(s.height));
  if (!Row(&s, rgba)) Fail(s);
  // Counted only after libpng took the row, so a failed row does not count towards Finish's check.
  ++s.rows;
}

void RgbaPngWriter::Finish() {
  State &s = *state_;
  if (s.rows != s.height) {
    throw ImageError("PNG: " + std::to_string(s.rows) + " of " + std::to_string(s.height) +
                     " rows written");
  }
  if (!End(&s)) Fail(s);
}

}  // namespace tilechart::image
