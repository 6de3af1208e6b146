// A pool of independent module instances in one process, so that several
// threads decode at once.
//
// One module instance is one set of module-wide state (its scratch block,
// its decompressor), entered by one thread at a time. The pool loads N
// instances side by side, each from a private copy of the module file (in a
// folder of its own, readable by this user only, removed as soon as the
// copy is loaded; on Windows, where the system keeps a loaded library's
// file, once it is unloaded). The system loads a copy under another name as
// a separate library with its own globals, sharing none with a Module
// loaded from the original path; every copy stands on the one platform
// library of the process, so a bitmap block from any instance is freed by
// the same GlobalFree. The module itself is unchanged: the pool only keeps
// each instance to one thread at a time.
//
// A thread borrows an instance with Acquire() (a Lease, released when it
// goes out of scope). A PoolChart is one chart opened through the pool: it
// is opened in an instance the first time that instance needs it, and its
// handles never leave their instance. Closing a PoolChart closes it in every
// instance; destroying the pool closes what is left and calls SDK_Exit on
// every instance.
//
// What one instance costs: see kInstanceMemoryNote.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/tilechart_host.h"

namespace tilechart::host {

// The memory one more instance costs, measured on x86-64 Linux (resident
// set of the process, per instance, with one chart open in each): said in
// the --help of every command that takes --threads.
inline constexpr char kInstanceMemoryNote[] =
    "each instance costs about 0.4 MB of memory, plus about 8 bytes per tile for each chart it has "
    "open";

// The cores this process may run on (at least 1): the size of a pool when
// none is asked for.
unsigned AvailableCores();

// The size asked for on a command line or in a configuration value: a
// whole number from 1 to kMaxPoolSize, or "0"/"ALL_CPUS" for every core.
// nullopt for anything else.
std::optional<unsigned> ParsePoolSize(const std::string &text);

inline constexpr unsigned kMaxPoolSize = 256;

class PoolChart;

class ModulePool {
 public:
  // Loads `instances` instances of the module at `path` (0: AvailableCores(),
  // at most kMaxPoolSize). Throws HostError, as Module does, when the module
  // itself cannot be loaded. When a private copy cannot be made or loaded
  // (a read-only temporary folder, no space left), the pool keeps the
  // copies it has, or else loads the module file itself as its one
  // instance, and says why in note(): never an error.
  explicit ModulePool(const std::string &path, unsigned instances = 0);
  ~ModulePool();
  ModulePool(const ModulePool &) = delete;
  ModulePool &operator=(const ModulePool &) = delete;

  const std::string &path() const noexcept { return path_; }
  // Instances loaded.
  size_t size() const noexcept { return slots_.size(); }
  // Empty, or one sentence saying why the pool has fewer instances than
  // asked.
  const std::string &note() const noexcept { return note_; }

  // One instance, borrowed by one thread. Movable, not copyable; returns
  // the instance to the pool when destroyed.
  class Lease {
   public:
    Lease(Lease &&other) noexcept;
    Lease &operator=(Lease &&other) noexcept;
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;
    ~Lease();

    // Which instance (0 .. size()-1).
    size_t index() const noexcept { return index_; }
    Module &module() const noexcept;
    // `chart` as opened in this instance, opening it here on first need.
    // Throws HostError when the open fails in this instance.
    const Chart &chart(const PoolChart &chart) const;

   private:
    friend class ModulePool;
    Lease(ModulePool *pool, size_t index) noexcept : pool_(pool), index_(index) {}
    ModulePool *pool_;
    size_t index_;
  };

  // Waits for a free instance and borrows it. A thread must not wait for
  // a second lease while it holds one when every instance may be taken.
  Lease Acquire();
  // A free instance if there is one now.
  std::optional<Lease> TryAcquire();

 private:
  friend class PoolChart;
  struct Slot;
  struct Copies;

  void Release(size_t index) noexcept;
  const Chart &ChartIn(size_t index, const PoolChart &chart);
  void CloseEverywhere(uint64_t chartId) noexcept;

  std::string path_;
  std::string note_;
  std::unique_ptr<Copies> copies_;
  std::vector<std::unique_ptr<Slot>> slots_;

  std::mutex freeMutex_;
  std::condition_variable freed_;
  std::vector<size_t> free_;  // most recently returned last
  uint64_t nextChartId_ = 1;
};

// One chart opened through a pool. The constructor opens it in a free
// instance and describes it; throws HostError, as Chart does, when the open
// fails. Use it from any number of threads; the pool must outlive it. Do
// not destroy it on a thread that holds a lease of its pool.
class PoolChart {
 public:
  PoolChart(ModulePool &pool, const std::string &path);
  ~PoolChart();
  PoolChart(const PoolChart &) = delete;
  PoolChart &operator=(const PoolChart &) = delete;

  ModulePool &pool() const noexcept { return *pool_; }
  const std::string &path() const noexcept { return path_; }
  const ChartDescription &description() const noexcept { return description_; }
  const ChartInfo &info() const noexcept { return description_.info; }
  int32_t tilesAcross() const noexcept { return static_cast<int32_t>(info().tilesAcross); }
  int32_t tilesDown() const noexcept { return static_cast<int32_t>(info().tilesDown); }
  uint64_t tileCount() const noexcept;

  // As Chart's, on a borrowed instance or (without a lease) on one
  // borrowed for the call. An open that fails in the instance gives
  // TileStep::kNumber with the open's code.
  TileOutcome CheckTile(const ModulePool::Lease &lease, int32_t column, int32_t row,
                        Tile *tile = nullptr) const noexcept;
  TileOutcome CheckTile(int32_t column, int32_t row, Tile *tile = nullptr) const noexcept;
  Tile ReadTile(const ModulePool::Lease &lease, int32_t column, int32_t row) const;
  Tile ReadTile(int32_t column, int32_t row) const;

 private:
  friend class ModulePool;
  ModulePool *pool_;
  std::string path_;
  uint64_t id_ = 0;
  ChartDescription description_;
};

// One tile position of one chart.
struct TilePosition {
  int32_t column = 0;
  int32_t row = 0;
};

// The tile at a position, with how getting it went.
struct DecodedTile {
  TileOutcome outcome;
  Tile tile;  // empty pixels unless outcome.ok()
};

// RunInOrder computes work(lease, i) for i = 0 .. count-1 on up to
// `threads` threads (0: the pool's size), each on an instance it borrows for
// the item, and calls deliver(i, result) on the calling thread in order of
// i. At most `window` results (0: four per thread) are computed ahead of
// the one delivered, so memory stays bounded whatever `count` is. The first
// exception from work or deliver stops the rest and is rethrown here. The
// calling thread must hold no lease of the pool.
template <typename Result>
void RunInOrder(ModulePool &pool, uint64_t count,
                const std::function<Result(const ModulePool::Lease &, uint64_t)> &work,
                const std::function<void(uint64_t, Result &)> &deliver, size_t threads = 0,
                size_t window = 0);

// Every tile of `positions` decoded across the pool and delivered in order
// (a RunInOrder of CheckTile): what verify, render and info --colours use.
// `position(i)` gives the i-th position; it is called on worker threads.
void DecodeInOrder(const PoolChart &chart, uint64_t count,
                   const std::function<TilePosition(uint64_t)> &position,
                   const std::function<void(uint64_t, DecodedTile &)> &deliver, size_t threads = 0,
                   size_t window = 0);

// ---------------------------------------------------------------------------

template <typename Result>
void RunInOrder(ModulePool &pool, uint64_t count,
                const std::function<Result(const ModulePool::Lease &, uint64_t)> &work,
                const std::function<void(uint64_t, Result &)> &deliver, size_t threads,
                size_t window) {
  if (count == 0) return;
  if (threads == 0 || threads > pool.size()) threads = pool.size();
  if (threads > count) threads = static_cast<size_t>(count);
  if (window == 0) window = 4 * threads;
  if (window < threads) window = threads;

  struct Shared {
    std::mutex mutex;
    std::condition_variable claimable;
    std::condition_variable ready;
    std::vector<std::optional<Result>> results;
    uint64_t nextClaim = 0;
    uint64_t nextDeliver = 0;
    bool stop = false;
    std::exception_ptr failure;
  } shared;
  shared.results.resize(window);

  auto worker = [&] {
    for (;;) {
      uint64_t item = 0;
      {
        std::unique_lock lock(shared.mutex);
        shared.claimable.wait(lock, [&] {
          return shared.stop || shared.nextClaim >= count ||
                 shared.nextClaim < shared.nextDeliver + window;
        });
        if (shared.stop || shared.nextClaim >= count) return;
        item = shared.nextClaim++;
      }
      try {
        std::optional<Result> result;
        {
          const ModulePool::Lease lease = pool.Acquire();
          result.emplace(work(lease, item));
        }
        const std::lock_guard lock(shared.mutex);
        shared.results[item % window] = std::move(result);
      } catch (...) {
        const std::lock_guard lock(shared.mutex);
        if (!shared.failure) shared.failure = std::current_exception();
        shared.stop = true;
        shared.claimable.notify_all();
      }
      shared.ready.notify_all();
    }
  };

  std::vector<std::thread> workers;
  auto stopAll = [&] {
    {
      const std::lock_guard lock(shared.mutex);
      shared.stop = true;
    }
    shared.claimable.notify_all();
    for (std::thread &t : workers) t.join();
    workers.clear();
  };
  try {
    workers.reserve(threads);
    for (size_t i = 0; i < threads; ++i) workers.emplace_back(worker);
    for (uint64_t item = 0; item < count; ++item) {
      std::optional<Result> result;
      {
        std::unique_lock lock(shared.mutex);
        shared.ready.wait(
            lock, [&] { return shared.failure || shared.results[item % window].has_value(); });
        if (shared.failure) break;
        result = std::move(shared.results[item % window]);
        shared.results[item % window].reset();
        shared.nextDeliver = item + 1;
      }
      shared.claimable.notify_all();
      deliver(item, *result);
    }
  } catch (...) {
    stopAll();
    throw;
  }
  stopAll();
  if (shared.failure) std::rethrow_exception(shared.failure);
}

}  // namespace tilechart::host
