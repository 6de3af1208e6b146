/*
 * Generates the benchmark pictures in memory and turns them into chart files. An image is one
 * colour index per byte, row after row, and its generator starts from a constant seed.
 * BenchPalette orders its entries the way PhotoImage composes its indices, so the two must change
 * together. WriteImageChart passes geometry, palette and image to the chart writer, and
 * WriteScratch stores the bytes it builds.
 */
#include "bench_content.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tilechart::bench {
namespace {

// A small, fast, deterministic generator (xorshift32).
class Noise {
 public:
  // The seed must not be zero: shifts and exclusive-ors of zero give zero again, and the sequence
  // would never leave it.
  explicit Noise(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  uint32_t state_;
};

// Colour indices of the chart-like content; the palette below gives them
// their colours.
constexpr uint8_t kWater = 200, kShallow = 201, kLand = 202, kCoast = 1, kGrid = 2, kInk = 0,
                  kContour = 3;

std::vector<uint8_t> ChartImage(uint32_t width, uint32_t height) {
  std::vector<uint8_t> image(size_t{width} * height);
  Noise noise(0x1234567u);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // A wavy coastline splitting land from water, a shallow band along it.
      const int64_t coast = int64_t{height} / 2 + int64_t{(x * 37 / 101) % 97} -
                            int64_t{(x / 3) % 61} + int64_t{(x / 211) % 2} * 40;
      // Rows below the coastline count positive. With height 480 and x = 0 the coast is row 240:
      // rows 240 and 241 become coast, 242 to 263 shallow, 264 onwards water, and row 293 (depth
      // 53) a contour.
      const int64_t depth = int64_t{y} - coast;
      uint8_t value = depth < 0 ? kLand : (depth < 24 ? kShallow : kWater);
      if (depth == 0 || depth == 1) value = kCoast;
      if (depth > 0 && depth % 53 == 0) value = kContour;
      // Tested last, so grid lines run over land, coast and contours alike.
      if (x % 400 == 0 || y % 400 == 0) value = kGrid;
      image[size_t{y} * width + x] = value;
    }
  }
  // Text-like speckle: short words of 5x7 glyph-like blots on the sea.
  const uint32_t words = width / 32 * (height / 24) + 1;
  for (uint32_t w = 0; w < words; ++w) {
    // A word has at most 8 letters of 6 columns, 48 pixels, so the margin of 60 keeps it inside;
    // narrow images start every word at column 0 and rely on the bounds test below.
    const uint32_t x0 = noise.Next() % (width > 60 ? width - 60 : 1);
    const uint32_t y0 = noise.Next() % (height > 8 ? height - 8 : 1);
    const uint32_t letters = 3 + noise.Next() % 6;
    for (uint32_t l = 0; l < letters; ++l) {
      const uint32_t glyph = noise.Next();
      for (uint32_t gy = 0; gy < 7; ++gy) {
        for (uint32_t gx = 0; gx < 5; ++gx) {
          const uint32_t px = x0 + l * 6 + gx, py = y0 + gy;
          // A glyph has 35 pixels but draws on bits 0 to 30, so its last four pixels repeat bits 0
          // to 3.
          if (px < width && py < height && ((glyph >> ((gy * 5 + gx) % 31)) & 1u)) {
            image[size_t{py} * width + px] = kInk;
          }
        }
      }
    }
  }
  // Soundings: scattered single digits-worth of dots.
  for (uint32_t i = 0; i < width * height / 300; ++i) {
    const uint32_t x = noise.Next() % width, y = noise.Next() % height;
    image[size_t{y} * width + x] = kInk;
  }
  return image;
}

// A smooth colour field with noise on every pixel, quantised to a 6x7x6
// colour cube (indices 0 to 251).
std::vector<uint8_t> PhotoImage(uint32_t width, uint32_t height) {
  std::vector<uint8_t> image(size_t{width} * height);
  Noise noise(0xBADC0DEu);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // From -20 to 20, added to red and green but subtracted from blue.
      const int n = static_cast<int>(noise.Next() % 41) - 20;
      const int r = static_cast<int>((x * 255 / (width + 1) + (y % 512) / 4) % 256) + n;
      const int g = static_cast<int>((y * 255 / (height + 1) + (x % 300) / 3) % 256) + n;
      const int b = static_cast<int>(((x + y) * 255 / (width + height + 1)) % 256) - n;
      // Clamps to 0..255 first, so the result is 0 to steps - 1 and the index below peaks at 5 *
      // 42 + 6 * 6 + 5 = 251.
      const auto level = [](int v, int steps) {
        v = v < 0 ? 0 : (v > 255 ? 255 : v);
        return v * steps / 256;
      };
      image[size_t{y} * width + x] =
          static_cast<uint8_t>(level(r, 6) * 42 + level(g, 7) * 6 + level(b, 6));
    }
  }
  return image;
}

std::filesystem::path ScratchFolder() {
  std::filesystem::path folder = TC_BENCH_SCRATCH;
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace

const char *ContentName(Content content) { return content == Content::kChart ? "chart" : "photo"; }

std::vector<uint8_t> MakeImage(Content content, uint32_t width, uint32_t height) {
  return content == Content::kChart ? ChartImage(width, height) : PhotoImage(width, height);
}

tilechart::writer::Palette BenchPalette() {
  tilechart::writer::Palette palette{};
  // Takes PhotoImage's index apart again: i % 6 is the blue level, i / 6 % 7 green, i / 42 red.
  // Entry 251 gives 255, 252, 255; entries 252 to 255 stay zero.
  for (int i = 0; i < 252; ++i) {
    palette[i] =
        PaletteEntry{static_cast<uint8_t>(i % 6 * 51), static_cast<uint8_t>(i / 6 % 7 * 42),
                     static_cast<uint8_t>(i / 42 * 51), 0};
  }
  return palette;
}

// The name alone decides the path, so charts needed at the same time must have different names.
std::string WriteScratch(const std::string &name, const tilechart::writer::Bytes &bytes) {
  const std::string path = (ScratchFolder() / name).string();
  if (!tilechart::writer::WriteFile(path, bytes)) {
    std::fprintf(stderr, "bench: cannot write %s\n", path.c_str());
    std::exit(2);
  }
  return path;
}

std::string WriteImageChart(const std::string &name, const std::vector<uint8_t> &image,
                            uint32_t width, uint32_t height, uint32_t tileWidth,
                            uint32_t tileHeight) {
  tilechart::writer::ChartBuilder builder(10);
  builder.SetGeometry(width, height, tileWidth, tileHeight);
  builder.SetTilePalette(BenchPalette());
  builder.SetImage(image);
  return WriteScratch(name, builder.Build());
}

}  // namespace tilechart::bench
