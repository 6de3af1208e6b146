/*
 * Looks up or makes shared items under one mutex, with the making itself done outside it. A miss
 * publishes a future before calling `make`, so other requests for that key wait on it; the
 * finished item is wrapped to report its own release, entered in the recency list or marked kept,
 * and the budget is then enforced. Builds reserve their share through the same eviction step and
 * give it back when their handle is destroyed.
 */
#include "server/tile_cache.h"

#include <algorithm>
#include <exception>

namespace tilechart::server {

namespace {

// The build this thread holds, if any: work nested in it is not counted
// again.
thread_local const void *tBuilding = nullptr;

}  // namespace

std::size_t CacheKeyHash::operator()(const CacheKey &key) const noexcept {
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](uint64_t value) {
    h ^= value;
    h *= 1099511628211ull;
  };
  mix(key.chart);
  // Palette and zoom are one byte each, so the three fields never overlap: kind 2, palette 3 and
  // zoom 5 mix in 0x20305.
  mix(static_cast<uint64_t>(key.kind) << 16 | uint64_t{key.palette} << 8 | key.zoom);
  mix(key.x);
  mix(key.y);
  return static_cast<std::size_t>(h);
}

// A 64 MiB capacity gives 16 / 2 = 8 builds, cut to 4 with four threads. The lower bound of 1
// matters for tiny capacities: with 0, StartBuild would wait for ever.
TileCache::TileCache(std::size_t capacityBytes, std::size_t threads)
    : capacity_(capacityBytes),
      mostBuilds_(std::clamp<std::size_t>(capacityBytes / 4 / kBuildBytes, 1,
                                          std::max<std::size_t>(threads, 1))) {}

TileCache::Item TileCache::GetOrMake(const CacheKey &key, const std::function<Item()> &make,
                                     bool keep) {
  std::promise<Item> promise;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    auto found = entries_.find(key);
    if (found != entries_.end()) {
      ++hits_;
      Entry &entry = found->second;
      if (entry.ready && !entry.kept) recent_.splice(recent_.begin(), recent_, entry.recent);
      std::shared_future<Item> value = entry.value;
      // The wait must be outside the lock, because the maker needs the mutex to finish its entry.
      lock.unlock();
      return value.get();
    }
    ++misses_;
    Entry entry;
    entry.value = promise.get_future().share();
    entries_.emplace(key, std::move(entry));
  }

  Item made;
  try {
    made = make();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Erased before the waiters are woken, so one that retries finds no entry and makes the item
      // anew.
      entries_.erase(key);
    }
    promise.set_exception(failure);
    std::rethrow_exception(failure);
  }
  const std::size_t bytes = made ? made->bytes() : 0;
  if (made) {
    // Counted until the last holder lets go, in the cache or not.
    meter_->live += bytes;
    // The deleter owns the original item, and frees it before lowering the meter. It shares the
    // meter too, so an item may outlive the cache.
    made = Item(made.get(), [held = made, meter = meter_, bytes](const CachedItem *) mutable {
      held.reset();
      meter->live -= bytes;
    });
  }
  std::vector<Item> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry &entry = entries_.at(key);
    entry.ready = true;
    entry.item = made;
    entry.bytes = bytes;
    entry.kept = keep && keptBytes_ + entry.bytes <= capacity_ / 2;
    if (entry.kept) {
      keptBytes_ += entry.bytes;
    } else {
      recent_.push_front(key);
      entry.recent = recent_.begin();
    }
    bytes_ += entry.bytes;
    // The new entry is at the front and so goes last, but it can go at once; `entry` must not be
    // used after this call.
    EvictLocked(dropped);
  }
  promise.set_value(made);
  // What was dropped is freed here, outside the lock: freeing a tile can
  // take as long as a system call, and every request passes the lock.
  dropped.clear();
  return made;
}

TileCache::Item TileCache::Find(const CacheKey &key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end() || !found->second.ready) return nullptr;
  ++hits_;
  Entry &entry = found->second;
  if (!entry.kept) recent_.splice(recent_.begin(), recent_, entry.recent);
  return entry.item;
}

void TileCache::EvictLocked(std::vector<Item> &dropped) {
  // Entries held outside the cache, and builds, take their part of the
  // budget first; what is dropped here is counted until it is freed, once
  // the lock is let go, so it is left out of `held`.
  const std::size_t live = meter_->live;
  // With capacity 64 MiB, 60 cached, 63 live and one build, the total is 60 + 3 + 2 = 65, so
  // entries go until at most 59 stay cached.
  const std::size_t held = live > bytes_ ? live - bytes_ : 0;
  const std::size_t building = builds_ * kBuildBytes;
  while (bytes_ + held + building > capacity_ && !recent_.empty()) {
    const CacheKey oldest = recent_.back();
    recent_.pop_back();
    auto found = entries_.find(oldest);
    bytes_ -= found->second.bytes;
    dropped.push_back(std::move(found->second.item));
    entries_.erase(found);
    ++evictions_;
  }
  peakBytes_ = std::max(peakBytes_, bytes_ + held + building);
}

TileCache::Build::~Build() {
  if (cache_ != nullptr) cache_->EndBuild(marksThread_);
}

// Enters with the mutex held and releases it before `dropped` is destroyed, so evicted items are
// freed outside the lock.
TileCache::Build TileCache::StartBuildLocked(std::unique_lock<std::mutex> &lock, bool marksThread) {
  ++builds_;
  if (marksThread) tBuilding = this;
  std::vector<Item> dropped;
  EvictLocked(dropped);
  lock.unlock();
  return Build(this, marksThread);
}

TileCache::Build TileCache::StartBuild() {
  // A second wait on the same thread could block for ever when only one build is allowed.
  if (tBuilding == this) return Build();
  std::unique_lock<std::mutex> lock(mutex_);
  buildEnded_.wait(lock, [this] { return builds_ < mostBuilds_; });
  return StartBuildLocked(lock, true);
}

TileCache::Build TileCache::TryStartBuild() {
  if (tBuilding == this) return Build();
  std::unique_lock<std::mutex> lock(mutex_);
  if (builds_ >= mostBuilds_) return Build();
  return StartBuildLocked(lock, true);
}

TileCache::Build TileCache::TryStartHelperBuild() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (builds_ >= mostBuilds_) return Build();
  // No thread mark here: the handle ends on the helper, and the caller may hold a build of its
  // own.
  return StartBuildLocked(lock, false);
}

void TileCache::EndBuild(bool marksThread) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --builds_;
  }
  // The mark is thread-local, so a marked build must end on the thread that took it.
  if (marksThread) tBuilding = nullptr;
  buildEnded_.notify_one();
}

CacheStatistics TileCache::Statistics() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t live = meter_->live;
  CacheStatistics out;
  out.capacityBytes = capacity_;
  out.bytes = bytes_;
  out.keptBytes = keptBytes_;
  out.heldBytes = live > bytes_ ? live - bytes_ : 0;
  out.buildingBytes = builds_ * kBuildBytes;
  out.mostBuilds = mostBuilds_;
  out.peakBytes = peakBytes_;
  out.entries = entries_.size();
  out.hits = hits_;
  out.misses = misses_;
  out.evictions = evictions_;
  return out;
}

}  // namespace tilechart::server
