// The server's tile cache and its budget, the halving of view tiles and
// their PNG files.
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/png_encode.h"
#include "server/tile_cache.h"
#include "server/view_pixels.h"

namespace {

using tilechart::server::CachedItem;
using tilechart::server::CacheKey;
using tilechart::server::ItemKind;
using tilechart::server::kViewTileSize;
using tilechart::server::TileCache;
using tilechart::server::ViewPixels;

struct Blob : CachedItem {
  explicit Blob(std::size_t size) : size_(size) {}
  std::size_t bytes() const noexcept override { return size_; }
  std::size_t size_;
};

CacheKey Key(uint32_t x) { return CacheKey{0, ItemKind::kViewPng, 0, 0, x, 0}; }

TEST(TileCache, MakesEachEntryOnceForConcurrentRequests) {
  TileCache cache(1 << 20);
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  std::vector<TileCache::Item> got(16);
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      got[i] = cache.GetOrMake(Key(7), [&] {
        ++made;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return std::make_shared<Blob>(100);
      });
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(made, 1);
  for (const auto &item : got) EXPECT_EQ(item, got[0]);
}

TEST(TileCache, StaysWithinItsBudgetDroppingTheLeastRecentlyUsed) {
  TileCache cache(1000);
  int made = 0;
  const auto make = [&] {
    ++made;
    return std::make_shared<Blob>(300);
  };
  for (uint32_t x = 0; x < 3; ++x) cache.GetOrMake(Key(x), make);
  cache.GetOrMake(Key(0), make);  // 0 is now the most recent
  cache.GetOrMake(Key(3), make);  // over budget: 1 goes
  EXPECT_LE(cache.Statistics().bytes, 1000u);
  EXPECT_EQ(made, 4);
  cache.GetOrMake(Key(0), make);
  EXPECT_EQ(made, 4);
  cache.GetOrMake(Key(1), make);
  EXPECT_EQ(made, 5);
  EXPECT_EQ(cache.Statistics().evictions, 2u);
}

TEST(TileCache, CountsWhatARequestHoldsAfterDroppingIt) {
  TileCache cache(1000);
  const auto blob = [](std::size_t size) {
    return [size] { return std::make_shared<Blob>(size); };
  };
  TileCache::Item held = cache.GetOrMake(Key(0), blob(400));
  cache.GetOrMake(Key(1), blob(400));
  cache.GetOrMake(Key(2), blob(400));  // 0 goes from the cache, still held
  EXPECT_EQ(cache.Statistics().heldBytes, 400u);
  // The next entry finds the held one taking its part of the budget, so 1
  // goes as well (counting the cache alone, 900 bytes would have fitted).
  cache.GetOrMake(Key(3), blob(100));
  const tilechart::server::CacheStatistics stats = cache.Statistics();
  EXPECT_EQ(stats.heldBytes, 400u);
  EXPECT_LE(stats.bytes + stats.heldBytes, 1000u);
  EXPECT_EQ(cache.Find(Key(1)), nullptr);
  EXPECT_NE(cache.Find(Key(2)), nullptr);
  held.reset();
  EXPECT_EQ(cache.Statistics().heldBytes, 0u);
}

TEST(TileCache, BuildsRunAFewAtATimeAndTheirShareStaysWithinTheBudget) {
  // Room for two builds in a quarter of the budget.
  constexpr std::size_t kCapacity = 8 * TileCache::kBuildBytes;
  TileCache cache(kCapacity, 8);
  ASSERT_EQ(cache.Statistics().mostBuilds, 2u);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> nestedCounted{0};
  std::vector<std::thread> threads;
  for (uint32_t i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const TileCache::Build build = cache.StartBuild();
      const int now = ++running;
      int seen = most;
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // Work nested in a build is not counted again, and never waits.
      if (cache.StartBuild() || cache.TryStartBuild()) ++nestedCounted;
      for (uint32_t k = 0; k < 4; ++k) {
        cache.GetOrMake(Key(i * 4 + k), [] {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          return std::make_shared<Blob>(TileCache::kBuildBytes);
        });
      }
      --running;
    });
  }
  for (std::thread &t : threads) t.join();
  const tilechart::server::CacheStatistics stats = cache.Statistics();
  EXPECT_LE(most, 2);
  EXPECT_EQ(nestedCounted, 0);
  EXPECT_EQ(stats.buildingBytes, 0u);
  EXPECT_LE(stats.peakBytes, kCapacity);
}

TEST(TileCache, ABuildWhenAllAreTakenIsRefusedUntilOneEnds) {
  TileCache cache(8 * TileCache::kBuildBytes, 8);  // two builds
  const TileCache::Build first = cache.StartBuild();
  ASSERT_TRUE(first);
  const auto elsewhere = [&cache] {
    return std::async(std::launch::async, [&cache] { return bool(cache.TryStartBuild()); }).get();
  };
  std::promise<void> release;
  std::thread second([&] {
    const TileCache::Build build = cache.TryStartBuild();
    EXPECT_TRUE(build);
    release.get_future().wait();
  });
  while (cache.Statistics().buildingBytes < 2 * TileCache::kBuildBytes) std::this_thread::yield();
  EXPECT_FALSE(elsewhere());
  EXPECT_FALSE(cache.TryStartHelperBuild());
  release.set_value();
  second.join();
  EXPECT_TRUE(elsewhere());
  // A helper's build, taken by a thread that holds one already, counts
  // apart and leaves that thread's own as it was.
  {
    TileCache::Build helper = cache.TryStartHelperBuild();
    ASSERT_TRUE(helper);
    EXPECT_EQ(cache.Statistics().buildingBytes, 2 * TileCache::kBuildBytes);
    std::thread([build = std::move(helper)] {}).join();
  }
  EXPECT_FALSE(cache.StartBuild());  // still this thread's first build
  EXPECT_EQ(cache.Statistics().buildingBytes, TileCache::kBuildBytes);
}

TEST(TileCache, AFailureReachesTheCallerAndIsNotKept) {
  TileCache cache(1000);
  EXPECT_THROW(cache.GetOrMake(Key(1), []() -> TileCache::Item { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(cache.Statistics().entries, 0u);
  const TileCache::Item item = cache.GetOrMake(Key(1), [] { return std::make_shared<Blob>(1); });
  EXPECT_NE(item, nullptr);
}

void Fill(ViewPixels &tile, uint8_t red, uint8_t alpha) {
  for (std::size_t i = 0; i < tile.rgba.size(); i += 4) {
    tile.rgba[i] = red;
    tile.rgba[i + 1] = 0;
    tile.rgba[i + 2] = 0;
    tile.rgba[i + 3] = alpha;
  }
}

const uint8_t *At(const ViewPixels &tile, std::size_t x, std::size_t y) {
  return tile.rgba.data() + (y * kViewTileSize + x) * 4;
}

TEST(ViewPixels, HalvingAveragesAndKeepsTheImageEdgeFromDarkening) {
  ViewPixels child;
  Fill(child, 200, 255);
  // Column 0 black, column 1 red 200: their mean is red 100.
  for (std::size_t y = 0; y < kViewTileSize; ++y) {
    child.rgba[(y * kViewTileSize) * 4] = 0;
  }
  // One pixel of the last 2 x 2 block lies beyond the image (transparent).
  child.rgba[(1 * kViewTileSize + kViewTileSize - 1) * 4 + 3] = 0;
  child.damaged = {5};
  ViewPixels out;
  HalveInto(child, 3, out);  // bottom-right quadrant
  tilechart::server::FinishDamagedList(out);
  const std::size_t half = kViewTileSize / 2;
  EXPECT_EQ(At(out, half, half)[0], 100);
  EXPECT_EQ(At(out, half, half)[3], 255);
  EXPECT_EQ(At(out, half + 1, half)[0], 200);
  const uint8_t *edge = At(out, kViewTileSize - 1, half);
  EXPECT_EQ(edge[0], 200);         // not darkened by the transparent pixel
  EXPECT_EQ(edge[3], 191);         // three of its four pixels are image
  EXPECT_EQ(At(out, 0, 0)[3], 0);  // quadrants not given stay transparent
  EXPECT_EQ(out.damaged, std::vector<int32_t>{5});
}

TEST(TileCache, KeptEntriesOutliveNewerOnesWithinHalfTheBudget) {
  TileCache cache(1000);
  auto blob = [](std::size_t size) { return [size] { return std::make_shared<Blob>(size); }; };
  cache.GetOrMake(Key(1), blob(300), true);
  cache.GetOrMake(Key(2), blob(300), true);  // past half the budget: kept as any other
  for (uint32_t x = 10; x < 20; ++x) cache.GetOrMake(Key(x), blob(200));
  EXPECT_NE(cache.Find(Key(1)), nullptr);
  EXPECT_EQ(cache.Find(Key(2)), nullptr);
  EXPECT_EQ(cache.Statistics().keptBytes, 300u);
  EXPECT_LE(cache.Statistics().bytes, 1000u);
}

TEST(TileCache, FindGivesOnlyWhatIsMade) {
  TileCache cache(1 << 20);
  std::promise<void> started;
  std::promise<void> release;
  std::thread maker([&] {
    cache.GetOrMake(Key(3), [&] {
      started.set_value();
      release.get_future().wait();
      return std::make_shared<Blob>(10);
    });
  });
  started.get_future().wait();
  EXPECT_EQ(cache.Find(Key(3)), nullptr);  // being made: not waited for
  release.set_value();
  maker.join();
  EXPECT_NE(cache.Find(Key(3)), nullptr);
}

TEST(ViewPixels, OpaqueHalvingIsTheWeightedMean) {
  // Random opaque pixels beside transparent and partly transparent ones:
  // every output pixel must be the alpha-weighted mean, rounded.
  std::mt19937 random(5);
  ViewPixels child;
  for (std::size_t i = 0; i < child.rgba.size(); ++i) {
    child.rgba[i] = static_cast<uint8_t>(random());
  }
  for (std::size_t i = 3; i < child.rgba.size() / 2; i += 4) child.rgba[i] = 255;
  ViewPixels out;
  HalveInto(child, 0, out);
  for (std::size_t y = 0; y < kViewTileSize / 2; ++y) {
    for (std::size_t x = 0; x < kViewTileSize / 2; ++x) {
      const uint8_t *p[4] = {At(child, 2 * x, 2 * y), At(child, 2 * x + 1, 2 * y),
                             At(child, 2 * x, 2 * y + 1), At(child, 2 * x + 1, 2 * y + 1)};
      uint32_t alpha = 0;
      uint32_t sums[3] = {0, 0, 0};
      for (const uint8_t *q : p) {
        alpha += q[3];
        for (int c = 0; c < 3; ++c) sums[c] += uint32_t{q[c]} * q[3];
      }
      const uint8_t *o = At(out, x, y);
      ASSERT_EQ(o[3], alpha == 0 ? 0 : (alpha + 2) / 4) << x << "," << y;
      for (int c = 0; alpha != 0 && c < 3; ++c) {
        ASSERT_EQ(o[c], (sums[c] + alpha / 2) / alpha) << x << "," << y << " channel " << c;
      }
    }
  }
}

std::vector<uint8_t> DecodePng(const std::vector<uint8_t> &file, png_uint_32 *format) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
  *format = image.format;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  return pixels;
}

TEST(ViewPng, FewColoursGoAsAPaletteAndEveryPixelComesBack) {
  std::mt19937 random(9);
  // Palette, RGBA and RGB files, each row taking whichever filter suits it:
  // colours from a few to thousands (a reduced tile), smooth or noisy, with
  // or without a transparent margin (a tile at the image's edge).
  struct Case {
    uint32_t colours;
    bool margin;
    bool smooth;
  };
  for (const Case c : {Case{200, true, false}, Case{200, false, false}, Case{5000, true, false},
                       Case{5000, false, false}, Case{5000, false, true}}) {
    ViewPixels tile;
    for (std::size_t i = 0; i < tile.rgba.size() / 4; ++i) {
      const std::size_t x = i % kViewTileSize;
      const std::size_t y = i / kViewTileSize;
      const auto v = static_cast<uint32_t>(c.smooth ? (x * 7 + y * 13 + random() % 3) % c.colours
                                                    : random() % c.colours);
      const bool beyond = c.margin && x > 200;
      tile.rgba[i * 4] = beyond ? 0 : static_cast<uint8_t>(v * 37);
      tile.rgba[i * 4 + 1] = beyond ? 0 : static_cast<uint8_t>(v >> 4);
      tile.rgba[i * 4 + 2] = beyond ? 0 : static_cast<uint8_t>(v * 11 + 5);
      tile.rgba[i * 4 + 3] = beyond ? 0 : 255;
    }
    const std::string name =
        std::to_string(c.colours) + (c.margin ? " margin" : "") + (c.smooth ? " smooth" : "");
    png_uint_32 format = 0;
    const std::vector<uint8_t> file = tilechart::server::EncodePng(tile);
    const std::vector<uint8_t> decoded = DecodePng(file, &format);
    EXPECT_EQ((format & PNG_FORMAT_FLAG_COLORMAP) != 0, c.colours <= 256) << name;
    EXPECT_EQ((format & PNG_FORMAT_FLAG_ALPHA) != 0, c.margin) << name;
    EXPECT_EQ(decoded, tile.rgba) << name;
    // The same tile gives the same file.
    EXPECT_EQ(tilechart::server::EncodePng(tile), file) << name;
  }
}

}  // namespace
