// The server's tile cache and the halving of view tiles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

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

}  // namespace
