// Small images are written by the thousand (the web server's tiles): each
// is filtered here and compressed in one call to ISA-L's deflate, on a
// stream kept by each thread. libpng over
// zlib level 3 took 40 % of the server's CPU time making every tile of a
// chart once, most of it on zoomed-out tiles, whose averaged colours make
// RGB files; ISA-L's level 2 makes those files 0.5 % larger than zlib's
// level 3 did, libdeflate's level 3 3.5 % smaller in 1.6 times ISA-L's time.
#include "image/memory_png_writer.h"

#include <isa-l/igzip_lib.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "image/png_chunks.h"

namespace tilechart::image {

namespace {

// Filter bytes and filtered rows (PNG's filter method 0) of `height` rows of
// `rowBytes` bytes with `pixelBytes` bytes a pixel. Each row takes the
// filter whose output has the least sum of absolute values (as signed
// bytes), the choice libpng makes too. Each filter is a loop of its own,
// which the compiler vectorises.
uint32_t Cost(const uint8_t *row, std::size_t size) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto value = static_cast<int8_t>(row[i]);
    sum += static_cast<uint32_t>(value < 0 ? -value : value);
  }
  return sum;
}

void FilterRows(const uint8_t *image, std::size_t rowBytes, std::size_t height,
                std::size_t pixelBytes, std::vector<uint8_t> &out) {
  out.resize((rowBytes + 1) * height);
  std::array<std::vector<uint8_t>, 5> trial;
  for (auto &row : trial) row.resize(rowBytes);
  // This row and the one above, each after pixelBytes of zeros: the pixel
  // left of the first is 0 for every filter, as is the row above the first.
  std::vector<uint8_t> previous(rowBytes + pixelBytes, 0);
  std::vector<uint8_t> current(rowBytes + pixelBytes, 0);
  for (std::size_t y = 0; y < height; ++y) {
    std::memcpy(current.data() + pixelBytes, image + y * rowBytes, rowBytes);
    const uint8_t *x = current.data() + pixelBytes;
    const uint8_t *a = current.data();
    const uint8_t *b = previous.data() + pixelBytes;
    const uint8_t *c = previous.data();
    uint8_t *none = trial[0].data();
    uint8_t *sub = trial[1].data();
    uint8_t *up = trial[2].data();
    uint8_t *average = trial[3].data();
    uint8_t *paeth = trial[4].data();
    std::memcpy(none, x, rowBytes);
    for (std::size_t i = 0; i < rowBytes; ++i) sub[i] = static_cast<uint8_t>(x[i] - a[i]);
    for (std::size_t i = 0; i < rowBytes; ++i) up[i] = static_cast<uint8_t>(x[i] - b[i]);
    for (std::size_t i = 0; i < rowBytes; ++i) {
      average[i] = static_cast<uint8_t>(x[i] - ((a[i] + b[i]) >> 1));
    }
    for (std::size_t i = 0; i < rowBytes; ++i) {
      const int16_t pa = static_cast<int16_t>(b[i] > c[i] ? b[i] - c[i] : c[i] - b[i]);
      const int16_t pb = static_cast<int16_t>(a[i] > c[i] ? a[i] - c[i] : c[i] - a[i]);
      const int16_t pc =
          static_cast<int16_t>(std::abs(static_cast<int16_t>(a[i] + b[i] - 2 * c[i])));
      const uint8_t predictor = (pa <= pb && pa <= pc) ? a[i] : (pb <= pc ? b[i] : c[i]);
      paeth[i] = static_cast<uint8_t>(x[i] - predictor);
    }
    std::size_t best = 0;
    uint32_t bestCost = Cost(trial[0].data(), rowBytes);
    for (std::size_t f = 1; f < trial.size(); ++f) {
      const uint32_t cost = Cost(trial[f].data(), rowBytes);
      if (cost < bestCost) {
        best = f;
        bestCost = cost;
      }
    }
    uint8_t *o = out.data() + y * (rowBytes + 1);
    o[0] = static_cast<uint8_t>(best);
    std::memcpy(o + 1, trial[best].data(), rowBytes);
    std::swap(previous, current);
  }
}

// ISA-L's deflate at level 2 (as the band encoder's default), its
// stream and level buffer (the small one, 132 KiB: these images are a few
// hundred KiB of input) kept by each thread.
struct IsalCompressor {
  isal_zstream stream{};
  std::vector<uint8_t> levelBuffer = std::vector<uint8_t>(ISAL_DEF_LVL2_SMALL);
};

std::size_t CompressWithIsal(const std::vector<uint8_t> &in, std::vector<uint8_t> &out) {
  thread_local IsalCompressor compressor;
  out.resize(in.size() + in.size() / 16 + 1024);
  isal_zstream &stream = compressor.stream;
  isal_deflate_init(&stream);
  stream.level = 2;
  stream.level_buf = compressor.levelBuffer.data();
  stream.level_buf_size = static_cast<uint32_t>(compressor.levelBuffer.size());
  stream.gzip_flag = IGZIP_ZLIB;
  stream.end_of_stream = 1;
  stream.flush = NO_FLUSH;
  stream.next_in = const_cast<uint8_t *>(in.data());
  stream.avail_in = static_cast<uint32_t>(in.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uint32_t>(out.size());
  if (isal_deflate(&stream) != COMP_OK || stream.avail_in != 0 ||
      stream.internal_state.state != ZSTATE_END) {
    throw ImageError("ISA-L could not compress a PNG image in memory");
  }
  return out.size() - stream.avail_out;
}

// The PNG file of the given colour type from its filtered rows, with a
// palette (and its alphas) for a palette image.
std::vector<uint8_t> WriteFile(uint32_t width, uint32_t height, uint8_t colourType,
                               const std::vector<uint8_t> &filtered,
                               const std::vector<uint8_t> &palette,
                               const std::vector<uint8_t> &alphas) {
  // Compressed into a scratch block first, so the file is allocated once at
  // its own size.
  std::vector<uint8_t> compressed;
  const std::size_t size = CompressWithIsal(filtered, compressed);
  std::vector<uint8_t> out = PngHead(width, height, colourType);
  out.reserve(out.size() + palette.size() + 12 + alphas.size() + 12 + size + 12 + 12);
  if (!palette.empty()) AppendPngChunks(out, "PLTE", palette.data(), palette.size());
  if (!alphas.empty()) AppendPngChunks(out, "tRNS", alphas.data(), alphas.size());
  AppendPngChunks(out, "IDAT", compressed.data(), size);
  AppendPngChunks(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace

std::vector<uint8_t> WriteMemoryPng(const MemoryPngImage &image) {
  constexpr uint32_t kMaxSide = 1u << 14;
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    throw ImageError("a PNG image in memory must be 1 to 16384 pixels a side");
  }
  const std::size_t pixelBytes = image.colour == PngColour::kRgba  ? 4
                                 : image.colour == PngColour::kRgb ? 3
                                                                   : 1;
  const std::size_t rowBytes = image.width * pixelBytes;
  std::vector<uint8_t> filtered;
  if (image.colour == PngColour::kPalette) {
    if (image.palette.empty() || image.palette.size() > 256 * 3 || image.palette.size() % 3 ||
        image.alphas.size() > image.palette.size() / 3) {
      throw ImageError("a palette PNG needs 1 to 256 colours and no more alphas than colours");
    }
    // Palette indices gain little from filters: every row goes unfiltered.
    filtered.resize((rowBytes + 1) * image.height);
    for (std::size_t y = 0; y < image.height; ++y) {
      uint8_t *o = filtered.data() + y * (rowBytes + 1);
      o[0] = 0;
      std::memcpy(o + 1, image.pixels + y * rowBytes, rowBytes);
    }
  } else {
    FilterRows(image.pixels, rowBytes, image.height, pixelBytes, filtered);
  }
  return WriteFile(image.width, image.height, static_cast<uint8_t>(image.colour), filtered,
                   image.colour == PngColour::kPalette ? image.palette : std::vector<uint8_t>{},
                   image.colour == PngColour::kPalette ? image.alphas : std::vector<uint8_t>{});
}

}  // namespace tilechart::image
