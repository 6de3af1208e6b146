// libimagequant's remapping keeps its state in the result, so one result
// cannot remap on two threads. Each thread gets a result of its own, made
// from the chosen palette alone (its colours fixed), and a table from that
// result's order of the colours to the chosen palette's.
#include "image/quantise.h"

#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(TILECHART_IMAGE_OPENMP)
#include <omp.h>
#endif

namespace tilechart::image {

namespace {

// Rows of a band remapped on one thread, at the least.
constexpr uint32_t kLeastStripRows = 8;
// Sampled rows are handed to the histogram this many at a time:
// libimagequant works out maps of the whole batch as it counts (about 8
// bytes a pixel), so 256 rows of a 20000-pixel-wide image took 50 MB more.
constexpr uint32_t kSampleBatchRows = 64;
// Pixels remapped in one call at the most (see Remapper::Remap).
constexpr uint64_t kRemapChunkPixels = 100'000;

// libimagequant parallelises with OpenMP, whose idle threads spin: on a
// busy machine choosing the palette took seven times as long with them as
// on one thread. The remapping runs its own threads, a strip each; so every
// thread that calls libimagequant here asks for teams of one.
void OneOpenMpThread() {
#if defined(TILECHART_IMAGE_OPENMP)
  omp_set_num_threads(1);
#endif
}

// Choosing the palette (libimagequant's k-means) is the one step that runs
// alone: it gets a small team, a fixed size whatever the machine so that
// the palette is the same everywhere (its sums are made per thread). Four
// threads chose a 200-MPixel map's palette in 0.41 s against 0.68 s on
// one, with the machine at load 8.
void PaletteTeam() {
#if defined(TILECHART_IMAGE_OPENMP)
  constexpr int kPaletteThreads = 4;
  omp_set_num_threads(kPaletteThreads);
#endif
}

[[noreturn]] void Fail(const char *what, liq_error error) {
  throw ImageError(std::string("quantising to 256 colours: ") + what + " failed (error " +
                   std::to_string(static_cast<int>(error)) + ")");
}

struct AttrDeleter {
  void operator()(liq_attr *attr) const { liq_attr_destroy(attr); }
};
struct HistogramDeleter {
  void operator()(liq_histogram *histogram) const { liq_histogram_destroy(histogram); }
};
struct ImageDeleter {
  void operator()(liq_image *image) const { liq_image_destroy(image); }
};
struct ResultDeleter {
  void operator()(liq_result *result) const { liq_result_destroy(result); }
};
using Attr = std::unique_ptr<liq_attr, AttrDeleter>;
using Histogram = std::unique_ptr<liq_histogram, HistogramDeleter>;
using Image = std::unique_ptr<liq_image, ImageDeleter>;
using Result = std::unique_ptr<liq_result, ResultDeleter>;

Attr NewAttr(int colours, int speed) {
  Attr attr(liq_attr_create());
  if (!attr) Fail("setting up", LIQ_OUT_OF_MEMORY);
  if (liq_error e = liq_set_max_colors(attr.get(), colours); e != LIQ_OK) Fail("setting up", e);
  if (liq_error e = liq_set_speed(attr.get(), speed); e != LIQ_OK) Fail("setting up", e);
  return attr;
}

Image NewImage(const liq_attr *attr, const uint8_t *rgba, uint32_t width, uint32_t rows) {
  Image image(
      liq_image_create_rgba(attr, rgba, static_cast<int>(width), static_cast<int>(rows), 0.0));
  if (!image) Fail("reading the rows", LIQ_INVALID_POINTER);
  return image;
}

// A result that holds exactly `palette`'s colours, for remapping, and where
// each of its entries lies in `palette`.
struct Remapper {
  Attr attr;
  Result result;
  std::array<uint8_t, 256> toPalette{};

  explicit Remapper(const liq_palette &palette) {
    // The fastest speed: it only spares work on choosing colours, which a
    // fixed palette does not need.
    attr = NewAttr(std::max(2, static_cast<int>(palette.count)), 10);
    Histogram histogram(liq_histogram_create(attr.get()));
    if (!histogram) Fail("setting up", LIQ_OUT_OF_MEMORY);
    std::vector<liq_histogram_entry> entries;
    for (unsigned i = 0; i < palette.count; ++i) {
      if (liq_error e = liq_histogram_add_fixed_color(histogram.get(), palette.entries[i], 0.0);
          e != LIQ_OK) {
        Fail("fixing the palette", e);
      }
      entries.push_back({palette.entries[i], 1});
    }
    if (liq_error e = liq_histogram_add_colors(histogram.get(), attr.get(), entries.data(),
                                               static_cast<int>(entries.size()), 0.0);
        e != LIQ_OK) {
      Fail("fixing the palette", e);
    }
    liq_result *raw = nullptr;
    if (liq_error e = liq_histogram_quantize(histogram.get(), attr.get(), &raw); e != LIQ_OK) {
      Fail("fixing the palette", e);
    }
    result.reset(raw);
    if (liq_error e = liq_set_dithering_level(raw, 1.0f); e != LIQ_OK) {
      Fail("setting the dithering", e);
    }
    const liq_palette *own = liq_get_palette(raw);
    for (unsigned j = 0; j < own->count && j < 256; ++j) {
      const liq_color &c = own->entries[j];
      unsigned best = 0;
      int bestDistance = 1 << 30;
      for (unsigned i = 0; i < palette.count; ++i) {
        const liq_color &p = palette.entries[i];
        const int distance = (c.r - p.r) * (c.r - p.r) + (c.g - p.g) * (c.g - p.g) +
                             (c.b - p.b) * (c.b - p.b) + (c.a - p.a) * (c.a - p.a);
        if (distance < bestDistance) {
          best = i;
          bestDistance = distance;
        }
      }
      toPalette[j] = static_cast<uint8_t>(best);
    }
  }

  void Remap(const uint8_t *rgba, uint32_t width, uint32_t rows, uint8_t *indices) {
    // libimagequant holds what it remaps in floats (16 bytes a pixel): a
    // wide strip goes in chunks of rows, so that the strips of a band
    // 20000 pixels wide take 24 MB, not 77. Dithering starts afresh at the
    // top of each chunk, as it does at each strip's.
    const uint32_t chunkRows = static_cast<uint32_t>(
        std::clamp<uint64_t>(kRemapChunkPixels / std::max<uint32_t>(width, 1), 1, rows));
    for (uint32_t top = 0; top < rows; top += chunkRows) {
      const uint32_t count = std::min(chunkRows, rows - top);
      RemapChunk(rgba + size_t{top} * width * 4, width, count, indices + size_t{top} * width);
    }
  }

  void RemapChunk(const uint8_t *rgba, uint32_t width, uint32_t rows, uint8_t *indices) {
    Image image = NewImage(attr.get(), rgba, width, rows);
    const size_t count = size_t{width} * rows;
    if (liq_error e = liq_write_remapped_image(result.get(), image.get(), indices, count);
        e != LIQ_OK) {
      Fail("remapping the pixels", e);
    }
    for (size_t i = 0; i < count; ++i) indices[i] = toPalette[indices[i]];
  }
};

}  // namespace

struct PaletteQuantiser::State {
  uint32_t width = 0;
  uint32_t sampleStep = 1;  // every Nth row counts
  uint64_t rowsSeen = 0;
  unsigned threads = 1;
  Attr attr;
  Histogram histogram;
  std::vector<uint8_t> sample;  // rows gathered for the histogram
  uint32_t sampleRows = 0;
  bool anyRows = false;
  RgbPalette palette{};
  std::vector<std::unique_ptr<Remapper>> remappers;

  void AddSample() {
    if (sampleRows == 0) return;
    Image image = NewImage(attr.get(), sample.data(), width, sampleRows);
    if (liq_error e = liq_histogram_add_image(histogram.get(), attr.get(), image.get());
        e != LIQ_OK) {
      Fail("counting colours", e);
    }
    sampleRows = 0;
    anyRows = true;
  }
};

PaletteQuantiser::PaletteQuantiser(uint32_t width, uint32_t height, unsigned threads,
                                   uint64_t samplePixels)
    : state_(std::make_unique<State>()) {
  State &s = *state_;
  s.width = width;
  const uint64_t pixels = uint64_t{width} * height;
  samplePixels = std::max<uint64_t>(samplePixels, std::max<uint32_t>(width, 1));
  s.sampleStep = static_cast<uint32_t>(
      std::clamp<uint64_t>((pixels + samplePixels - 1) / samplePixels, 1, UINT32_MAX));
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  s.threads = threads;
  s.attr = NewAttr(256, 4);
  s.histogram.reset(liq_histogram_create(s.attr.get()));
  if (!s.histogram) Fail("setting up", LIQ_OUT_OF_MEMORY);
}

PaletteQuantiser::~PaletteQuantiser() = default;

void PaletteQuantiser::AddRows(const uint8_t *rgba, uint32_t rows) {
  OneOpenMpThread();
  State &s = *state_;
  if (!s.histogram) throw ImageError("quantising to 256 colours: palette already chosen");
  if (s.width == 0 || rows == 0) return;
  const size_t rowBytes = size_t{s.width} * 4;
  if (s.sampleStep == 1) {
    // Every row counts: hand the band over as it is.
    Image image = NewImage(s.attr.get(), rgba, s.width, rows);
    if (liq_error e = liq_histogram_add_image(s.histogram.get(), s.attr.get(), image.get());
        e != LIQ_OK) {
      Fail("counting colours", e);
    }
    s.anyRows = true;
    return;
  }
  for (uint32_t y = 0; y < rows; ++y, ++s.rowsSeen) {
    if (s.rowsSeen % s.sampleStep != 0) continue;
    s.sample.resize(size_t{s.sampleRows + 1} * rowBytes);
    std::copy_n(rgba + size_t{y} * rowBytes, rowBytes, s.sample.data() + s.sampleRows * rowBytes);
    if (++s.sampleRows == kSampleBatchRows) s.AddSample();
  }
}

const RgbPalette &PaletteQuantiser::ChoosePalette() {
  OneOpenMpThread();
  State &s = *state_;
  if (!s.remappers.empty()) return s.palette;
  s.AddSample();
  s.sample = {};
  if (!s.anyRows) throw ImageError("quantising to 256 colours: the image has no pixels");
  liq_result *raw = nullptr;
  PaletteTeam();
  const liq_error chosenOrNot = liq_histogram_quantize(s.histogram.get(), s.attr.get(), &raw);
  OneOpenMpThread();
  if (chosenOrNot != LIQ_OK) Fail("choosing the palette", chosenOrNot);
  const Result chosen(raw);
  s.histogram.reset();
  const liq_palette *palette = liq_get_palette(raw);
  for (unsigned i = 0; i < palette->count && i < 256; ++i) {
    s.palette[i] = {palette->entries[i].r, palette->entries[i].g, palette->entries[i].b};
  }
  for (unsigned i = 0; i < s.threads; ++i)
    s.remappers.push_back(std::make_unique<Remapper>(*palette));
  return s.palette;
}

void PaletteQuantiser::Remap(const uint8_t *rgba, uint32_t rows, uint8_t *indices) {
  State &s = *state_;
  if (s.remappers.empty()) throw ImageError("quantising to 256 colours: no palette chosen yet");
  if (rows == 0 || s.width == 0) return;
  const uint32_t strips =
      static_cast<uint32_t>(std::clamp<uint64_t>(rows / kLeastStripRows, 1, s.remappers.size()));
  const uint32_t stripRows = (rows + strips - 1) / strips;
  std::exception_ptr failure;
  std::mutex failureMutex;
  const auto remapStrip = [&](uint32_t strip) {
    OneOpenMpThread();
    const uint32_t top = strip * stripRows;
    if (top >= rows) return;
    const uint32_t count = std::min(stripRows, rows - top);
    try {
      s.remappers[strip]->Remap(rgba + size_t{top} * s.width * 4, s.width, count,
                                indices + size_t{top} * s.width);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failureMutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  try {
    for (uint32_t strip = 0; strip < strips; ++strip) workers.emplace_back(remapStrip, strip);
  } catch (...) {
    // No more threads: the strips not started run one after another on
    // the threads there are.
    const auto started = static_cast<uint32_t>(workers.size());
    for (std::thread &worker : workers) worker.join();
    workers.clear();
    if (started == 0) throw;
    workers.emplace_back([&] {
      for (uint32_t strip = started; strip < strips; ++strip) remapStrip(strip);
    });
  }
  for (std::thread &worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
}

IndexedImage Quantise(const RgbaImage &image) {
  PaletteQuantiser quantiser(image.width, image.height);
  quantiser.AddRows(image.pixels.data(), image.height);
  IndexedImage out;
  out.width = image.width;
  out.height = image.height;
  out.palette = quantiser.ChoosePalette();
  out.pixels.resize(size_t{image.width} * image.height);
  quantiser.Remap(image.pixels.data(), image.height, out.pixels.data());
  return out;
}

}  // namespace tilechart::image
