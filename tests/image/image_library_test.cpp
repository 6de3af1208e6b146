// The image library on its own: readers give the same rows in bands as
// whole, and the two-pass quantiser keeps the colours of a sampled image
// and remaps the same way on one thread and on many.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "image/image_read.h"
#include "image/quantise.h"
#include "image_files.h"
#include "test_support.h"

namespace {

using namespace tilechart::image;

std::vector<uint8_t> Gradient(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgb;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      rgb.insert(rgb.end(), {static_cast<uint8_t>(x * 3), static_cast<uint8_t>(y),
                             static_cast<uint8_t>((x ^ y) & 0xFF)});
    }
  }
  return rgb;
}

TEST(ImageReaders, GiveInBandsTheRowsTheyGiveWhole) {
  const std::string png = tilechart::test::scratchPath("library-bands.png");
  const std::string jpeg = tilechart::test::scratchPath("library-bands.jpg");
  tilechart::test::WriteTrueColourPng(png, 37, 29, 3, Gradient(37, 29));
  tilechart::test::WriteJpeg(jpeg, 37, 29, Gradient(37, 29), 90);
  for (const std::string &path : {png, jpeg}) {
    SCOPED_TRACE(path);
    const RgbaImage whole = std::get<RgbaImage>(ReadImageFile(path));
    const std::unique_ptr<ImageReader> reader = OpenImage(path);
    std::vector<uint8_t> banded;
    for (const uint32_t rows : {1u, 7u, 0u, 20u, 1u}) {
      std::vector<uint8_t> band(reader->rowBytes() * rows);
      reader->ReadRows(band.data(), rows);
      banded.insert(banded.end(), band.begin(), band.end());
    }
    EXPECT_EQ(banded, whole.pixels);
    uint8_t spare[4 * 37];
    EXPECT_THROW(reader->ReadRows(spare, 1), ImageError);
  }
}

// The EXIF Orientation tag of a phone's photo is applied: the rows come
// out as viewers show the picture. Stored quadrants red, green (top), blue,
// white (bottom), each 32 x 16, on whole JPEG blocks.
TEST(ImageReaders, ApplyTheExifOrientationOfAJpeg) {
  const uint8_t kColours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  enum { kRed, kGreen, kBlue, kWhite };
  std::vector<uint8_t> rgb;
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      const uint8_t *c = kColours[(y < 16 ? 0 : 2) + (x < 32 ? 0 : 1)];
      rgb.insert(rgb.end(), c, c + 3);
    }
  }
  const struct {
    int orientation;
    uint32_t width, height;
    int quadrants[4];  // top-left, top-right, bottom-left, bottom-right as shown
  } cases[] = {
      {1, 64, 32, {kRed, kGreen, kBlue, kWhite}}, {2, 64, 32, {kGreen, kRed, kWhite, kBlue}},
      {3, 64, 32, {kWhite, kBlue, kGreen, kRed}}, {4, 64, 32, {kBlue, kWhite, kRed, kGreen}},
      {5, 32, 64, {kRed, kBlue, kGreen, kWhite}}, {6, 32, 64, {kBlue, kRed, kWhite, kGreen}},
      {7, 32, 64, {kWhite, kGreen, kBlue, kRed}}, {8, 32, 64, {kGreen, kWhite, kRed, kBlue}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.orientation);
    const std::string path = tilechart::test::scratchPath("library-exif.jpg");
    tilechart::test::WriteJpegWithOrientation(path, 64, 32, rgb, 95, c.orientation);
    const std::unique_ptr<ImageReader> reader = OpenImage(path);
    ASSERT_EQ(reader->width(), c.width);
    ASSERT_EQ(reader->height(), c.height);
    std::vector<uint8_t> rows(reader->rowBytes() * c.height);
    reader->ReadRows(rows.data(), c.height / 2);
    reader->ReadRows(rows.data() + reader->rowBytes() * (c.height / 2), c.height / 2);
    for (int q = 0; q < 4; ++q) {
      const uint32_t x = c.width / 4 * (q % 2 == 0 ? 1 : 3);
      const uint32_t y = c.height / 4 * (q < 2 ? 1 : 3);
      const uint8_t *got = rows.data() + (size_t{y} * c.width + x) * 4;
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(got[k], kColours[c.quadrants[q]][k], 8) << "quadrant " << q;
      }
    }
  }
}

// Colour bands one row high, seven colours in turn: sampled every 10th
// row, the sample still meets each of them, and the palette must hold
// every one.
TEST(PaletteQuantiser, KeepsTheColoursOfTheSampledRows) {
  const uint32_t width = 64;
  const uint32_t height = 400;
  const uint8_t colours[10][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},  {255, 255, 0},
                                  {0, 255, 255}, {255, 0, 255}, {10, 10, 10}, {250, 250, 250},
                                  {128, 64, 0},  {0, 64, 128}};
  std::vector<uint8_t> rgba;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t *c = colours[y % 7];
      rgba.insert(rgba.end(), {c[0], c[1], c[2], 255});
    }
  }
  for (const auto &[threads, samplePixels] :
       {std::tuple{1u, uint64_t{width} * height}, std::tuple{4u, uint64_t{width} * 40}}) {
    SCOPED_TRACE(samplePixels);
    PaletteQuantiser quantiser(width, height, threads, samplePixels);
    for (uint32_t y = 0; y < height; y += 50) quantiser.AddRows(&rgba[size_t{y} * width * 4], 50);
    const RgbPalette &palette = quantiser.ChoosePalette();
    std::vector<uint8_t> indices(size_t{width} * height);
    quantiser.Remap(rgba.data(), height, indices.data());
    for (size_t p = 0; p < indices.size(); ++p) {
      const uint8_t *c = colours[(p / width) % 7];
      ASSERT_EQ(palette[indices[p]], (Rgb{c[0], c[1], c[2]})) << "pixel " << p;
    }
  }
}

TEST(PaletteQuantiser, RemapsAlikeOnOneThreadAndOnMany) {
  const uint32_t width = 80;
  const uint32_t height = 96;
  std::vector<uint8_t> rgba;
  const std::vector<uint8_t> rgb = Gradient(width, height);
  for (size_t i = 0; i < rgb.size(); i += 3)
    rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
  std::vector<uint8_t> one(size_t{width} * height);
  std::vector<uint8_t> many(one.size());
  PaletteQuantiser single(width, height, 1);
  single.AddRows(rgba.data(), height);
  const RgbPalette palette = single.ChoosePalette();
  single.Remap(rgba.data(), height, one.data());
  PaletteQuantiser parallel(width, height, 6);
  parallel.AddRows(rgba.data(), height);
  ASSERT_EQ(parallel.ChoosePalette(), palette);
  parallel.Remap(rgba.data(), height, many.data());
  // Strips restart the dithering, so pixels may differ; the colours they
  // give stay as close to the source.
  const auto error = [&](const std::vector<uint8_t> &indices) {
    double total = 0;
    for (size_t p = 0; p < indices.size(); ++p) {
      const Rgb &c = palette[indices[p]];
      total += std::abs(c.red - rgba[4 * p]) + std::abs(c.green - rgba[4 * p + 1]) +
               std::abs(c.blue - rgba[4 * p + 2]);
    }
    return total / static_cast<double>(indices.size());
  };
  EXPECT_NEAR(error(many), error(one), 0.5);
  EXPECT_THROW(PaletteQuantiser(width, height).Remap(rgba.data(), 1, one.data()), ImageError);
}

}  // namespace
