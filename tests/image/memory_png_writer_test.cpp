// The in-memory PNG writer: libpng reads back every colour type exactly, at
// sizes that are not the server's tile size, and misuse is refused.
#include "image/memory_png_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using tilechart::image::ImageError;
using tilechart::image::MemoryPngImage;
using tilechart::image::PngColour;
using tilechart::image::WriteMemoryPng;

// Every pixel as RGBA, as libpng expands the file.
std::vector<uint8_t> ReadBack(const std::vector<uint8_t> &file, uint32_t &width, uint32_t &height) {
  // The version must be set before the begin call, which reads the header and fills in the size
  // and the file's own format. Setting RGBA afterwards makes the finish call expand palette and
  // RGB files to four bytes a pixel. A helper that returns a value cannot use ASSERT, hence
  // EXPECT.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size())) << image.message;
  image.format = PNG_FORMAT_RGBA;
  width = image.width;
  height = image.height;
  // PNG_IMAGE_SIZE works from the format, so it has to come after the format is set.
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) << image.message;
  return rgba;
}

// Pixels that exercise every filter: gradients, edges and noise.
uint8_t Sample(uint32_t x, uint32_t y, uint32_t channel) {
  // One diagonal in seven takes hashed bits, the rest a slope that differs by channel: x 1, y 2
  // gives 5 in channel 0 and 7 in channel 1. Unsigned overflow just wraps.
  uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (channel * 83492791u);
  return static_cast<uint8_t>(((x + y) % 7 == 0) ? h >> 13 : x * 3 + y * (channel + 1));
}

TEST(MemoryPngWriter, LibpngReadsBackEveryColourType) {
  struct Case {
    PngColour colour;
    uint32_t width, height;
    bool withAlphas;
  };
  for (const Case c :
       {Case{PngColour::kRgb, 37, 5, false}, Case{PngColour::kRgba, 1, 9, false},
        Case{PngColour::kRgba, 300, 2, false}, Case{PngColour::kPalette, 17, 3, false},
        Case{PngColour::kPalette, 4, 4, true}}) {
    const uint32_t channels = c.colour == PngColour::kRgba  ? 4
                              : c.colour == PngColour::kRgb ? 3
                                                            : 1;
    std::vector<uint8_t> pixels(std::size_t{c.width} * c.height * channels);
    // Palette indices run from 0 to 4, matching the five colours added below.
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; ++x)
        for (uint32_t k = 0; k < channels; ++k)
          pixels[(std::size_t{y} * c.width + x) * channels + k] =
              c.colour == PngColour::kPalette ? static_cast<uint8_t>((x + y) % 5) : Sample(x, y, k);
    MemoryPngImage image;
    image.width = c.width;
    image.height = c.height;
    image.colour = c.colour;
    image.pixels = pixels.data();
    if (c.colour == PngColour::kPalette) {
      // Red equals the index, so a wrong index shows up in the pixel read back. Two alphas for
      // five colours leave indices 2 to 4 opaque.
      for (uint8_t i = 0; i < 5; ++i) image.palette.insert(image.palette.end(), {i, 40, 200});
      if (c.withAlphas) image.alphas = {0, 128};
    }
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> rgba = ReadBack(WriteMemoryPng(image), width, height);
    ASSERT_EQ(width, c.width);
    ASSERT_EQ(height, c.height);
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
      const uint8_t *got = rgba.data() + i * 4;
      // Alpha stays 255 for RGB and for palette entries past the alphas. With alphas, index 0 is
      // expected as 0, 40, 200, 0: a fully transparent pixel keeps its colour.
      uint8_t want[4] = {0, 0, 0, 255};
      if (c.colour == PngColour::kPalette) {
        const uint8_t index = pixels[i];
        want[0] = index, want[1] = 40, want[2] = 200;
        if (index < image.alphas.size()) want[3] = image.alphas[index];
      } else {
        for (uint32_t k = 0; k < channels; ++k) want[k] = pixels[i * channels + k];
      }
      ASSERT_EQ(std::vector<uint8_t>(got, got + 4), std::vector<uint8_t>(want, want + 4))
          << "pixel " << i << " of a " << width << " x " << height << " image, colour type "
          << static_cast<int>(c.colour);
    }
  }
}

// One image is altered step by step, so each check inherits the fields set before it and their
// order matters.
TEST(MemoryPngWriter, RefusesWhatNoPngCanHold) {
  const std::vector<uint8_t> pixels(64, 0);
  MemoryPngImage image;
  image.width = 4;
  image.height = 4;
  image.pixels = pixels.data();
  image.colour = PngColour::kPalette;
  EXPECT_THROW(WriteMemoryPng(image), ImageError) << "a palette image with no palette";
  image.palette = {1, 2, 3};
  image.alphas = {0, 0};
  EXPECT_THROW(WriteMemoryPng(image), ImageError) << "more alphas than colours";
  image.colour = PngColour::kRgb;
  image.width = 0;
  EXPECT_THROW(WriteMemoryPng(image), ImageError) << "no pixels";
  // The buffer still holds 64 bytes, far less than 32768 x 4 RGB pixels need, so the refusal has
  // to come before the pixels are read.
  image.width = 1u << 15;
  EXPECT_THROW(WriteMemoryPng(image), ImageError) << "too wide";
}

}  // namespace
