// Writes the image fuzzer's seed corpus into the folder given: small PNGs
// of every colour type `make` reads (palette of 1, 4 and 8 bits, with and
// without transparency; gray; RGB, plain and interlaced; RGBA with a gamma
// chunk), JPEGs in RGB
// and Adobe CMYK, and each cut short. Written with libpng and libjpeg by
// the tests' own image writers.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image_files.h"

namespace {

std::vector<uint8_t> Pattern(uint32_t width, uint32_t height, int channels) {
  std::vector<uint8_t> pixels;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        pixels.push_back(static_cast<uint8_t>(x * 9 + y * 5 + c * 70 + (x * y) % 7));
      }
    }
  }
  return pixels;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace tilechart::test;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_image_corpus FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::filesystem::create_directories(folder);
  std::vector<std::string> written;
  const auto name = [&](const std::string &file) {
    written.push_back(folder + "/" + file);
    return written.back();
  };

  for (const int depth : {1, 4, 8}) {
    PaletteImage image{13, 7, {}, {}};
    const int colours = 1 << depth;
    for (int i = 0; i < colours; ++i) {
      image.palette.push_back({static_cast<uint8_t>(i * 40), static_cast<uint8_t>(255 - i),
                               static_cast<uint8_t>(i * 7)});
    }
    for (uint32_t i = 0; i < 13 * 7; ++i)
      image.indices.push_back(static_cast<uint8_t>(i % colours));
    WritePalettePng(name("palette" + std::to_string(depth) + ".png"), image, depth);
    WritePalettePng(name("palette" + std::to_string(depth) + "-alpha.png"), image, depth,
                    PngExtras{{0, 128, 255}});
  }
  WriteTrueColourPng(name("gray.png"), 11, 9, 1, Pattern(11, 9, 1));
  WriteTrueColourPng(name("rgb.png"), 11, 9, 3, Pattern(11, 9, 3));
  PngExtras adam7;
  adam7.interlaced = true;
  WriteTrueColourPng(name("rgb-interlaced.png"), 11, 9, 3, Pattern(11, 9, 3), adam7);
  WriteTrueColourPng(name("rgba-gamma.png"), 11, 9, 4, Pattern(11, 9, 4), PngExtras{{}, 0.45455});
  WriteJpeg(name("rgb.jpg"), 24, 17, Pattern(24, 17, 3), 80);
  WriteAdobeCmykJpeg(name("cmyk.jpg"), 24, 17, Pattern(24, 17, 4), 80);

  // Each file cut in the middle as well.
  const std::vector<std::string> whole = written;
  for (const std::string &path : whole) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    std::ofstream out(path + ".cut", std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
  }
  std::printf("%zu seed images in %s\n", whole.size() * 2, folder.c_str());
  return 0;
}
