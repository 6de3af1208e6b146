// The cache of everything made for the view: decoded chart tiles, view
// tiles at each zoom level and their PNG files, held within one byte budget.
//
// Each entry is made once: the first request for a key makes it, later
// requests for the same key wait for that one result instead of making it
// again. The budget covers all the tile memory of the server, not only what
// is cached: entries dropped from the cache while a request still holds
// them count until their last holder lets go, and every build under way
// (a pool thread making a tile, with its pixels, scratch blocks and PNG
// file on the way) counts a fixed share, kBuildBytes. When the total
// exceeds the budget, the least recently used entries are dropped; builds
// run at most a few at a time, so that they take at most a quarter of it.
// Entries made to be kept (the view's zoomed-out levels, costly to make and
// small) are never dropped, while they take at most half the budget; past
// that they are kept as any other.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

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
  // Entries no longer cached that requests still hold.
  std::size_t heldBytes = 0;
  // Builds under way, kBuildBytes each.
  std::size_t buildingBytes = 0;
  // The most builds at once, and the most tile memory seen at once (cached,
  // held and building).
  std::size_t mostBuilds = 0;
  std::size_t peakBytes = 0;
  std::size_t entries = 0;
  uint64_t hits = 0;
  uint64_t misses = 0;
  uint64_t evictions = 0;
};

class TileCache {
 public:
  using Item = std::shared_ptr<const CachedItem>;
  // What one build is counted for: the tile being made and the levels
  // between it and the tiles it is made of (a quarter MiB each), a
  // full-scale tile's pixels, the blocks of its PNG encoding and file.
  static constexpr std::size_t kBuildBytes = std::size_t{2} << 20;

  // `threads`: the most builds wanted at once (one a pool thread); fewer
  // run when kBuildBytes each would take more than a quarter of the budget.
  explicit TileCache(std::size_t capacityBytes, std::size_t threads = 1);

  // The entry for `key`, made by `make` on the calling thread when nobody has
  // it or is making it. What `make` throws reaches every waiter and leaves
  // nothing cached, so a later request tries again.
  Item GetOrMake(const CacheKey &key, const std::function<Item()> &make, bool keep = false);

  // The entry for `key` if it is made and held, without waiting for one
  // being made (counted as a hit when found).
  Item Find(const CacheKey &key);

  // A build under way on this thread, counted against the budget until it
  // ends. A thread that holds one already gets an empty one (its work is
  // counted once). Take it before the first GetOrMake of the work, never
  // inside a `make`: a build waiting for its turn must not hold an entry
  // that others wait for.
  class Build {
   public:
    Build() = default;
    Build(Build &&other) noexcept
        : cache_(std::exchange(other.cache_, nullptr)), marksThread_(other.marksThread_) {}
    Build &operator=(Build &&) = delete;
    ~Build();
    explicit operator bool() const noexcept { return cache_ != nullptr; }

   private:
    friend class TileCache;
    Build(TileCache *cache, bool marksThread) : cache_(cache), marksThread_(marksThread) {}
    TileCache *cache_ = nullptr;
    bool marksThread_ = false;  // it is the build of the thread that took it
  };
  // Waits for a build's turn.
  Build StartBuild();
  // A build when one may start now; an empty one otherwise.
  Build TryStartBuild();
  // A build for a helper thread the caller starts (moved to it), when one
  // may start now; an empty one otherwise.
  Build TryStartHelperBuild();

  CacheStatistics Statistics() const;

 private:
  struct Entry {
    std::shared_future<Item> value;
    Item item;  // once ready
    std::size_t bytes = 0;
    bool ready = false;
    bool kept = false;
    std::list<CacheKey>::iterator recent;  // valid when ready and not kept
  };
  // Bytes of every entry made and not yet freed, cached or held: shared
  // with the entries, which give theirs back when their last holder lets go.
  struct Meter {
    std::atomic<std::size_t> live{0};
  };
  // Drops the least recently used entries while over the budget, handing
  // them to `dropped` to be freed once the lock is let go.
  void EvictLocked(std::vector<Item> &dropped);
  Build StartBuildLocked(std::unique_lock<std::mutex> &lock, bool marksThread);
  void EndBuild(bool marksThread);

  const std::size_t capacity_;
  const std::size_t mostBuilds_;
  const std::shared_ptr<Meter> meter_ = std::make_shared<Meter>();
  mutable std::mutex mutex_;
  std::condition_variable buildEnded_;
  std::unordered_map<CacheKey, Entry, CacheKeyHash> entries_;
  std::list<CacheKey> recent_;  // ready entries, most recently used first
  std::size_t bytes_ = 0;
  std::size_t keptBytes_ = 0;
  std::size_t builds_ = 0;
  std::size_t peakBytes_ = 0;
  uint64_t hits_ = 0;
  uint64_t misses_ = 0;
  uint64_t evictions_ = 0;
};

}  // namespace tilechart::server
