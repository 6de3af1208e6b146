// The GDAL driver read from many threads at once, in-process as a map
// renderer reads it: concurrent IReadBlock calls on one dataset, window
// reads on datasets of their own (several charts), multi-block reads split
// into strips for a small block cache, and resampled reads, every pixel
// compared with the chart's image or with the same read made serially. Run
// under ThreadSanitizer in the tsan build.
#include <cpl_conv.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gdal_test_support.h"
#include "writer/chart_writer.h"

namespace tilechart::test::gdal {
namespace {

constexpr int kThreads = 8;
constexpr uint32_t kWidth = 1000, kHeight = 700, kTileWidth = 64, kTileHeight = 48;

struct TestChart {
  std::string path;
  std::vector<uint8_t> pixels;  // kWidth x kHeight, top row first
};

// Charts of the same size with different pixels.
const std::vector<TestChart> &Charts() {
  static const std::vector<TestChart> charts = [] {
    std::vector<TestChart> made;
    for (int c = 0; c < 3; ++c) {
      ChartPlan plan;
      plan.width = kWidth;
      plan.height = kHeight;
      plan.tileWidth = kTileWidth;
      plan.tileHeight = kTileHeight;
      plan.corners = CornersThrough(
          BoundsAffine(41.0 + c, 40.0 + c, -106.0, -104.5, kWidth, kHeight), kWidth, kHeight);
      plan.pixels = PatternImage(kWidth, kHeight);
      for (size_t i = 0; i < plan.pixels.size(); ++i) {
        plan.pixels[i] = static_cast<uint8_t>((plan.pixels[i] + 37 * c) % 250);
      }
      made.push_back(
          {WriteScratch("threads-" + std::to_string(c) + ".chart", Builder(plan).Build()),
           plan.pixels});
    }
    return made;
  }();
  return charts;
}

GDALDataset *Open(const std::string &path) {
  return GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
}

void RunThreads(const std::function<void(int)> &body, int count = kThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) threads.emplace_back(body, t);
  for (std::thread &thread : threads) thread.join();
}

// Pixels of `chart` in the window, top row first.
std::vector<uint8_t> Expected(const TestChart &chart, int x, int y, int width, int height) {
  std::vector<uint8_t> window(static_cast<size_t>(width) * height);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      window[static_cast<size_t>(row) * width + column] =
          chart.pixels[static_cast<size_t>(y + row) * kWidth + x + column];
    }
  }
  return window;
}

TEST(GdalThreads, ConcurrentBlockReadsOnOneDatasetGiveTheChartsPixels) {
  const TestChart &chart = Charts()[0];
  GDALDataset *dataset = Open(chart.path);
  ASSERT_NE(dataset, nullptr);
  GDALRasterBand *band = dataset->GetRasterBand(1);
  const int across = static_cast<int>((kWidth + kTileWidth - 1) / kTileWidth);
  const int down = static_cast<int>((kHeight + kTileHeight - 1) / kTileHeight);
  std::atomic<int> mismatches{0};
  RunThreads([&](int t) {
    std::mt19937 random(static_cast<unsigned>(t));
    std::vector<uint8_t> block(kTileWidth * kTileHeight);
    for (int i = 0; i < 200; ++i) {
      const int column = static_cast<int>(random() % across);
      const int row = static_cast<int>(random() % down);
      if (band->ReadBlock(column, row, block.data()) != CE_None) {
        ++mismatches;
        continue;
      }
      // Only the part inside the image: beyond it the tile holds filler.
      for (uint32_t y = 0; y < kTileHeight && row * kTileHeight + y < kHeight; ++y) {
        for (uint32_t x = 0; x < kTileWidth && column * kTileWidth + x < kWidth; ++x) {
          const size_t source = (row * kTileHeight + y) * size_t{kWidth} + column * kTileWidth + x;
          if (block[y * kTileWidth + x] != chart.pixels[source]) {
            ++mismatches;
            break;
          }
        }
      }
    }
  });
  EXPECT_EQ(mismatches.load(), 0);
  GDALClose(dataset);
}

// Counts the driver's debug messages saying tiles were decoded ahead on
// several threads, on the thread that installs it.
class DecodedAheadCounter {
 public:
  DecodedAheadCounter() {
    CPLSetThreadLocalConfigOption("CPL_DEBUG", "ON");
    CPLPushErrorHandlerEx(Handler, this);
  }
  ~DecodedAheadCounter() {
    CPLPopErrorHandler();
    CPLSetThreadLocalConfigOption("CPL_DEBUG", nullptr);
  }
  int count() const { return count_; }

 private:
  static void CPL_STDCALL Handler(CPLErr, CPLErrorNum, const char *message) {
    auto *self = static_cast<DecodedAheadCounter *>(CPLGetErrorHandlerUserData());
    if (std::string(message).find("decoded ahead") != std::string::npos) ++self->count_;
  }
  int count_ = 0;
};

TEST(GdalThreads, ALoneMultiBlockReadDecodesAheadOnSeveralThreads) {
  const TestChart &chart = Charts()[1];
  GDALDataset *dataset = Open(chart.path);
  ASSERT_NE(dataset, nullptr);
  std::vector<uint8_t> window(400 * 300);
  int decodedAhead = 0;
  {
    const DecodedAheadCounter counter;
    ASSERT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Read, 100, 50, 400, 300, window.data(), 400,
                                                  300, GDT_Byte, 0, 0, nullptr),
              CE_None);
    decodedAhead = counter.count();
  }
  EXPECT_EQ(decodedAhead, 1) << "the read's tiles were decoded one after the other";
  EXPECT_TRUE(window == Expected(chart, 100, 50, 400, 300));
  GDALClose(dataset);
}

// A read at full resolution goes straight into the caller's buffer: rows
// wider than the window keep what lies beyond it, tiles already in GDAL's
// block cache come from there, tiles the window covers in part go through
// the cache or (a small cache) straight too, on one thread or several.
TEST(GdalThreads, StraightReadsFillOnlyTheWindowOfAWiderBuffer) {
  struct Case {
    const char *threads;  // GDAL_NUM_THREADS for the read
    bool someCached;      // a few of the window's blocks read beforehand
    bool smallCache;      // a block cache too small to keep the window's edges
  };
  const Case cases[] = {{"1", false, false}, {"1", true, false}, {"4", false, false},
                        {"4", true, false},  {"1", false, true}, {"4", true, true}};
  const GIntBig cacheBefore = GDALGetCacheMax64();
  const TestChart &chart = Charts()[2];
  constexpr int x = 37, y = 29, width = 301, height = 205, lineSpace = width + 19;
  constexpr uint8_t kUntouched = 0xA5;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("GDAL_NUM_THREADS=") + c.threads + (c.someCached ? ", cached" : "") +
                 (c.smallCache ? ", small cache" : ""));
    // One caller at a time with the small cache (see the strips test).
    GDALSetCacheMax64(c.smallCache ? 256 * 1024 : cacheBefore);
    GDALDataset *dataset = Open(chart.path);
    ASSERT_NE(dataset, nullptr);
    GDALRasterBand *band = dataset->GetRasterBand(1);
    if (c.someCached) {
      for (const auto &[column, row] : {std::pair{0, 0}, std::pair{2, 1}, std::pair{5, 4}}) {
        GDALRasterBlock *block = band->GetLockedBlockRef(column, row);
        ASSERT_NE(block, nullptr);
        block->DropLock();
      }
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(lineSpace) * height, kUntouched);
    CPLSetThreadLocalConfigOption("GDAL_NUM_THREADS", c.threads);
    const CPLErr error = band->RasterIO(GF_Read, x, y, width, height, buffer.data(), width, height,
                                        GDT_Byte, 1, lineSpace, nullptr);
    CPLSetThreadLocalConfigOption("GDAL_NUM_THREADS", nullptr);
    ASSERT_EQ(error, CE_None);
    const std::vector<uint8_t> expected = Expected(chart, x, y, width, height);
    int wrong = 0, overwritten = 0;
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < lineSpace; ++column) {
        const uint8_t got = buffer[static_cast<size_t>(row) * lineSpace + column];
        if (column >= width) {
          overwritten += got != kUntouched;
        } else {
          wrong += got != expected[static_cast<size_t>(row) * width + column];
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(overwritten, 0) << "bytes beyond the window's rows were written";
    GDALClose(dataset);
  }
  GDALSetCacheMax64(cacheBefore);
}

int StopAtOnce(double, const char *, void *) { return FALSE; }

TEST(GdalThreads, AStraightReadStopsWhenItsProgressSaysSo) {
  for (const char *threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("GDAL_NUM_THREADS=") + threads);
    GDALDataset *dataset = Open(Charts()[0].path);
    ASSERT_NE(dataset, nullptr);
    std::vector<uint8_t> image(size_t{kWidth} * kHeight);
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    extra.pfnProgress = StopAtOnce;
    CPLSetThreadLocalConfigOption("GDAL_NUM_THREADS", threads);
    CPLErrorReset();
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const CPLErr error = dataset->GetRasterBand(1)->RasterIO(
        GF_Read, 0, 0, kWidth, kHeight, image.data(), kWidth, kHeight, GDT_Byte, 0, 0, &extra);
    CPLPopErrorHandler();
    CPLSetThreadLocalConfigOption("GDAL_NUM_THREADS", nullptr);
    EXPECT_EQ(error, CE_Failure);
    EXPECT_EQ(CPLGetLastErrorNo(), CPLE_UserInterrupt) << CPLGetLastErrorMsg();
    GDALClose(dataset);
  }
}

TEST(GdalThreads, WindowReadsOnDatasetsOfTheirOwnGiveTheChartsPixels) {
  std::atomic<int> mismatches{0};
  std::atomic<int> failures{0};
  RunThreads([&](int t) {
    std::mt19937 random(100 + static_cast<unsigned>(t));
    const TestChart &chart = Charts()[static_cast<size_t>(t) % Charts().size()];
    GDALDataset *dataset = Open(chart.path);
    if (dataset == nullptr) {
      ++failures;
      return;
    }
    GDALRasterBand *band = dataset->GetRasterBand(1);
    for (int i = 0; i < 30; ++i) {
      const int width = 1 + static_cast<int>(random() % 400);
      const int height = 1 + static_cast<int>(random() % 300);
      const int x = static_cast<int>(random() % (kWidth - width + 1));
      const int y = static_cast<int>(random() % (kHeight - height + 1));
      std::vector<uint8_t> window(static_cast<size_t>(width) * height);
      if (band->RasterIO(GF_Read, x, y, width, height, window.data(), width, height, GDT_Byte, 0, 0,
                         nullptr) != CE_None) {
        ++failures;
        continue;
      }
      if (window != Expected(chart, x, y, width, height)) ++mismatches;
    }
    GDALClose(dataset);
  });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

// Reads a window of every band of a freshly opened dataset (so no tile is
// cached yet), into a buffer of outWidth x outHeight a band; empty on a
// failure.
std::vector<uint8_t> ReadFresh(const std::string &path, bool rgba, int x, int y, int width,
                               int height, int outWidth, int outHeight) {
  const char *const options[] = {"RGBA=YES", nullptr};
  GDALDataset *dataset = static_cast<GDALDataset *>(
      GDALOpenEx(path.c_str(), GDAL_OF_RASTER, nullptr, rgba ? options : nullptr, nullptr));
  if (dataset == nullptr) return {};
  const int bands = rgba ? 3 : 1;
  const size_t plane = static_cast<size_t>(outWidth) * outHeight;
  std::vector<uint8_t> pixels(plane * bands);
  for (int b = 0; b < bands; ++b) {
    if (dataset->GetRasterBand(b + 1)->RasterIO(GF_Read, x, y, width, height,
                                                pixels.data() + plane * b, outWidth, outHeight,
                                                GDT_Byte, 0, 0, nullptr) != CE_None) {
      pixels.clear();
      break;
    }
  }
  GDALClose(dataset);
  return pixels;
}

TEST(GdalThreads, ResampledAndColourReadsMatchTheSameReadsMadeSerially) {
  std::atomic<int> mismatches{0};
  std::atomic<int> failures{0};
  RunThreads(
      [&](int t) {
        std::mt19937 random(200 + static_cast<unsigned>(t));
        const TestChart &chart = Charts()[static_cast<size_t>(t) % Charts().size()];
        // One reader reads the colour bands, made from the index band.
        const bool rgba = t % 2 == 1;
        for (int i = 0; i < 6; ++i) {
          const int width = 64 + static_cast<int>(random() % 600);
          const int height = 48 + static_cast<int>(random() % 500);
          const int x = static_cast<int>(random() % (kWidth - width + 1));
          const int y = static_cast<int>(random() % (kHeight - height + 1));
          const int outWidth = width / 3 + 1, outHeight = height / 2 + 1;
          const std::vector<uint8_t> parallel =
              ReadFresh(chart.path, rgba, x, y, width, height, outWidth, outHeight);
          CPLSetThreadLocalConfigOption("GDAL_NUM_THREADS", "1");
          const std::vector<uint8_t> serial =
              ReadFresh(chart.path, rgba, x, y, width, height, outWidth, outHeight);
          CPLSetThreadLocalConfigOption("GDAL_NUM_THREADS", nullptr);
          if (parallel.empty() || serial.empty()) {
            ++failures;
          } else if (parallel != serial) {
            ++mismatches;
          }
        }
      },
      // Two readers: each decodes on half the pool.
      2);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(GdalThreads, AReadLargerThanTheBlockCacheIsReadInStripsWithEveryPixel) {
  const GIntBig cache = GDALGetCacheMax64();
  // 256 KiB: a quarter holds about one row of this chart's tiles. One
  // caller at a time (its tiles still decode on the pool's threads): with a
  // cache this small GDAL hands block memory from one caller's dataset to
  // another's through its own atomic lock counts, which ThreadSanitizer
  // cannot see in the uninstrumented GDAL.
  GDALSetCacheMax64(256 * 1024);
  for (const TestChart &chart : Charts()) {
    GDALDataset *dataset = Open(chart.path);
    ASSERT_NE(dataset, nullptr);
    std::vector<uint8_t> image(size_t{kWidth} * kHeight);
    EXPECT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, kWidth, kHeight, image.data(),
                                                  kWidth, kHeight, GDT_Byte, 0, 0, nullptr),
              CE_None);
    EXPECT_TRUE(image == chart.pixels) << chart.path;
    GDALClose(dataset);
  }
  GDALSetCacheMax64(cache);
}

TEST(GdalThreads, ADamagedTileInAMultiBlockReadFailsTheReadAndNamesTheTile) {
  ChartPlan plan;
  plan.width = 320;
  plan.height = 192;
  plan.tileWidth = 64;
  plan.tileHeight = 48;
  plan.corners = CornersThrough(BoundsAffine(41.0, 40.0, -106.0, -104.5, 320, 192), 320, 192);
  plan.pixels = PatternImage(320, 192);
  const std::string path = WriteScratch(
      "threads-damaged.chart", tilechart::writer::WithDamagedBlock(Builder(plan).Build(), 7, 9));
  // On one thread and on several; the whole image, and a window that
  // covers the damaged tile (column 2, row 2 from the top) only in part.
  struct Window {
    int width, height;
  };
  for (const char *threads : {"1", "4"}) {
    for (const Window window : {Window{320, 192}, Window{150, 120}}) {
      SCOPED_TRACE(std::string("GDAL_NUM_THREADS=") + threads + ", window " +
                   std::to_string(window.width) + " x " + std::to_string(window.height));
      GDALDataset *dataset = Open(path);
      ASSERT_NE(dataset, nullptr);
      GDALRasterBand *band = dataset->GetRasterBand(1);
      std::vector<uint8_t> image(320 * 192);
      CPLSetThreadLocalConfigOption("GDAL_NUM_THREADS", threads);
      CPLErrorReset();
      CPLPushErrorHandler(CPLQuietErrorHandler);
      const CPLErr error = band->RasterIO(GF_Read, 0, 0, window.width, window.height, image.data(),
                                          window.width, window.height, GDT_Byte, 0, 0, nullptr);
      const std::string message = CPLGetLastErrorMsg();
      // No block of the damaged tile was left in the cache as pixels.
      GDALRasterBlock *block = band->GetLockedBlockRef(2, 2);
      const bool cachedAsPixels = block != nullptr;
      if (block != nullptr) block->DropLock();
      CPLPopErrorHandler();
      CPLSetThreadLocalConfigOption("GDAL_NUM_THREADS", nullptr);
      EXPECT_EQ(error, CE_Failure);
      EXPECT_NE(message.find("tile 7"), std::string::npos) << message;
      EXPECT_FALSE(cachedAsPixels);
      GDALClose(dataset);
    }
  }
}

}  // namespace
}  // namespace tilechart::test::gdal

int main(int argc, char **argv) {
  setenv("GDAL_DRIVER_PATH", TC_GDAL_PLUGIN_DIR, 0);
  setenv("TILECHART_MODULE", TC_MODULE_PATH, 0);
  setenv("GDAL_PAM_ENABLED", "NO", 0);
  // Four instances for eight threads: reads wait for a free one too.
  setenv("TILECHART_NUM_THREADS", "4", 0);
  std::filesystem::create_directories(TC_GDAL_SCRATCH);
  GDALAllRegister();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  GDALDestroyDriverManager();
  return result;
}
