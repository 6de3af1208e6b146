// Writing an 8-bit palette PNG one row at a time, so a large image never
// has to be held whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "tools/image/image_types.h"

namespace tilechart::image {

class PngRowWriter {
 public:
  // Creates `path` and writes the header and the 256-entry palette. Throws
  // ImageError when the file cannot be created or libpng refuses.
  PngRowWriter(const std::string &path, uint32_t width, uint32_t height, const RgbPalette &palette);
  // Writes into `file`, which the caller opened and closes; `name` stands
  // for it in messages. Throws ImageError when libpng refuses.
  PngRowWriter(std::FILE *file, const std::string &name, uint32_t width, uint32_t height,
               const RgbPalette &palette);
  // Removes a file of its own that was not finished.
  ~PngRowWriter();
  PngRowWriter(const PngRowWriter &) = delete;
  PngRowWriter &operator=(const PngRowWriter &) = delete;

  // One row of `width` indices, top row first. Throws ImageError.
  void WriteRow(const uint8_t *indices);
  // After the last row: writes the end of the file (and closes a file of
  // its own). Throws ImageError when a row is missing or the file cannot be
  // completed.
  void Finish();

 private:
  struct State;
  struct StateDeleter {
    void operator()(State *state) const;
  };
  void Start(std::FILE *file, uint32_t width, const RgbPalette &palette);
  [[noreturn]] void Fail();

  std::string path_;
  uint32_t height_ = 0;
  uint32_t rowsWritten_ = 0;
  std::unique_ptr<State, StateDeleter> state_;
  bool ownsFile_ = false;
  bool finished_ = false;
};

}  // namespace tilechart::image
