// The cache of everything made for the view: decoded chart tiles, view
// tiles at each zoom level and their PNG files, held within one byte budget.
//
// Each entry is made once: the first request for a key makes it, later
// requests for the same key wait for that one result instead of making it
// again. When the entries made exceed the budget, the least recently used
// ones are dropped (entries still being made, and entries a request still
// holds, live on until their holders let go). Entries made to be kept (the
// view's zoomed-out levels, costly to make and small) are never dropped,
// while they take at most half the budget; past that they are kept as any
// other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tilechart::server {

// Something the cache holds; bytes() is what it costs in memory.
class CachedItem {
 public:
  virtual ~CachedItem() = default;
  virtual std::size_t bytes() const noexcept = 0;
};

// kBaseMap, kWorldPng and kMercatorPng are Web Mercator tiles: the base
// map, the world map (its `chart` is the catalogue's generation) and one
// chart alone.
enum class ItemKind : uint8_t {
  kChartTile,
  kViewPixels,
  kViewPng,
  kBaseMap,
  kWorldPng,
  kMercatorPng
};

struct CacheKey {
  uint32_t chart = 0;
  ItemKind kind = ItemKind::kChartTile;
  uint8_t palette = 0;
  uint8_t zoom = 0;
  uint32_t x = 0;
  uint32_t y = 0;
  friend bool operator==(const CacheKey &, const CacheKey &) = default;
};

struct CacheKeyHash {
  std::size_t operator()(const CacheKey &key) const noexcept;
};

struct CacheStatistics {
  std::size_t capacityBytes = 0;
  std::size_t bytes = 0;
  std::size_t keptBytes = 0;  // of `bytes`, in entries never dropped
  std::size_t entries = 0;
  uint64_t hits = 0;
  uint64_t misses = 0;
  uint64_t evictions = 0;
};

class TileCache {
 public:
  using Item = std::shared_ptr<const CachedItem>;
  explicit TileCache(std::size_t capacityBytes) : capacity_(capacityBytes) {}

  // The entry for `key`, made by `make` on the calling thread when nobody has
  // it or is making it. What `make` throws reaches every waiter and leaves
  // nothing cached, so a later request tries again.
  Item GetOrMake(const CacheKey &key, const std::function<Item()> &make, bool keep = false);

  // The entry for `key` if it is made and held, without waiting for one
  // being made (counted as a hit when found).
  Item Find(const CacheKey &key);

  CacheStatistics Statistics() const;

 private:
  struct Entry {
    std::shared_future<Item> value;
    std::size_t bytes = 0;
    bool ready = false;
    bool kept = false;
    std::list<CacheKey>::iterator recent;  // valid when ready and not kept
  };
  void EvictLocked();

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<CacheKey, Entry, CacheKeyHash> entries_;
  std::list<CacheKey> recent_;  // ready entries, most recently used first
  std::size_t bytes_ = 0;
  std::size_t keptBytes_ = 0;
  uint64_t hits_ = 0;
  uint64_t misses_ = 0;
  uint64_t evictions_ = 0;
};

}  // namespace tilechart::server
