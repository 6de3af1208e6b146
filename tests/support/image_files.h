// Image files for the tests of `make` and `render`, written and read with
// libpng and libjpeg directly, independently of the toolkit's own image
// code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tilechart::test {

struct Colour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  friend bool operator==(const Colour &, const Colour &) = default;
};

struct PaletteImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> indices;  // top row first
  std::vector<Colour> palette;
};

// What a PNG may carry besides its pixels, as editors write them.
struct PngExtras {
  std::vector<uint8_t> paletteAlpha;  // a tRNS chunk for a palette PNG
  double gamma = 0;                   // a gAMA chunk when not 0
  // Only this many rows are written (flushed, the file left unfinished):
  // a file whose header claims more than its data.
  uint32_t rowsWritten = UINT32_MAX;
  bool interlaced = false;  // Adam7
  // WriteTrueColourPng's bits a sample, 8 or 16 (the pixels then hold two
  // bytes a sample, most significant first, as PNG stores them).
  int bitDepth = 8;
  // A tEXt chunk before the image data and another after it.
  bool textChunks = false;
  // The most image data an IDAT chunk holds (libpng's 8192 when 0; at
  // least 6): small ones split the zlib header and its Adler-32 across
  // chunks.
  size_t idatBytes = 0;
  // zlib's level (-1 its default; 0 stores the rows uncompressed).
  int compressionLevel = -1;
};

// A palette PNG of `bitDepth` 1, 2, 4 or 8 bits a pixel; `indices` holds
// the rows written (all, unless `extras` says fewer). Throws on failure.
void WritePalettePng(const std::string &path, const PaletteImage &image, int bitDepth,
                     const PngExtras &extras = {});

// A PNG of `channels` 1 (gray), 2 (gray and alpha), 3 (RGB) or 4 (RGBA)
// samples a pixel.
void WriteTrueColourPng(const std::string &path, uint32_t width, uint32_t height, int channels,
                        const std::vector<uint8_t> &pixels, const PngExtras &extras = {});

// A CMYK JPEG with Adobe's marker, its four bytes a pixel stored inverted
// as Adobe's applications do (255 is no ink).
void WriteAdobeCmykJpeg(const std::string &path, uint32_t width, uint32_t height,
                        const std::vector<uint8_t> &invertedCmyk, int quality);

// A baseline JPEG of RGB pixels.
void WriteJpeg(const std::string &path, uint32_t width, uint32_t height,
               const std::vector<uint8_t> &rgb, int quality);

// The same with an EXIF block whose Orientation tag is `orientation` (1 to
// 8), as a phone writes it.
void WriteJpegWithOrientation(const std::string &path, uint32_t width, uint32_t height,
                              const std::vector<uint8_t> &rgb, int quality, int orientation);

// An 8-bit palette PNG as stored: its indices and its whole palette.
// Throws when the file is not one.
PaletteImage ReadPalettePng(const std::string &path);

// A PNG of any kind as 8-bit red, green, blue, alpha (libpng's simplified
// reader). Throws when the file is no PNG.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // top row first
};
RgbaImage ReadRgbaPng(const std::string &path);

// The picture reduced n times as the viewer reduces: each pixel the mean of
// an n x n block, rounded to nearest; places of a block beyond the picture
// are uncovered and make it partly transparent.
RgbaImage BlockMeans(const PaletteImage &picture, uint32_t n);

}  // namespace tilechart::test
