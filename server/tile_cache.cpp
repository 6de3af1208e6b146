#include "server/tile_cache.h"

#include <exception>

namespace tilechart::server {

std::size_t CacheKeyHash::operator()(const CacheKey &key) const noexcept {
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](uint64_t value) {
    h ^= value;
    h *= 1099511628211ull;
  };
  mix(key.chart);
  mix(static_cast<uint64_t>(key.kind) << 16 | uint64_t{key.palette} << 8 | key.zoom);
  mix(key.x);
  mix(key.y);
  return static_cast<std::size_t>(h);
}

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
      entries_.erase(key);
    }
    promise.set_exception(failure);
    std::rethrow_exception(failure);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry &entry = entries_.at(key);
    entry.ready = true;
    entry.bytes = made ? made->bytes() : 0;
    entry.kept = keep && keptBytes_ + entry.bytes <= capacity_ / 2;
    if (entry.kept) {
      keptBytes_ += entry.bytes;
    } else {
      recent_.push_front(key);
      entry.recent = recent_.begin();
    }
    bytes_ += entry.bytes;
    EvictLocked();
  }
  promise.set_value(made);
  return made;
}

TileCache::Item TileCache::Find(const CacheKey &key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end() || !found->second.ready) return nullptr;
  ++hits_;
  Entry &entry = found->second;
  if (!entry.kept) recent_.splice(recent_.begin(), recent_, entry.recent);
  return entry.value.get();
}

void TileCache::EvictLocked() {
  while (bytes_ > capacity_ && !recent_.empty()) {
    const CacheKey oldest = recent_.back();
    recent_.pop_back();
    auto found = entries_.find(oldest);
    bytes_ -= found->second.bytes;
    entries_.erase(found);
    ++evictions_;
  }
}

CacheStatistics TileCache::Statistics() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {capacity_, bytes_, keptBytes_, entries_.size(), hits_, misses_, evictions_};
}

}  // namespace tilechart::server
