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
// set of the process, 1 against 15 instances, a 200-MPixel chart of 3339
// tiles open and decoding in each): about 40 kB loaded, 110 kB more once
// it decodes (its scratch block and decompressor), and 27 bytes a tile for
// each chart open in it. Said in the --help of every command taking
// --threads.
inline constexpr char kInstanceMemoryNote[] =
    "Each instance costs about 0.15 MB of memory, plus about 30 bytes per tile of every chart "
    "open in it.";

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

// InOrder computes work(lease, i) for i = 0 .. count-1 on up to `threads`
// threads of its own (0: the pool's size), each item on an instance
// borrowed for it, and hands the results out in order of i through Next().
// At most `window` results (0: four per thread) are computed ahead of the
// one Next() last gave, so memory stays bounded whatever `count` is. An
// exception from work stops the rest and is rethrown by Next(). Destroying
// it stops and joins its threads. The thread calling Next() must hold no
// lease of the pool.
template <typename Result>
class InOrder {
 public:
  using Work = std::function<Result(const ModulePool::Lease &, uint64_t)>;
  InOrder(ModulePool &pool, uint64_t count, Work work, size_t threads = 0, size_t window = 0);
  ~InOrder();
  InOrder(const InOrder &) = delete;
  InOrder &operator=(const InOrder &) = delete;

  // The next result in order; nullopt after the last.
  std::optional<Result> Next();
  uint64_t count() const noexcept { return count_; }

 private:
  void Worker();
  void Stop() noexcept;
  // Where item's result waits: items within one window never share it.
  size_t SlotOf(uint64_t item) const noexcept { return static_cast<size_t>(item % window_); }

  ModulePool &pool_;
  const uint64_t count_;
  const Work work_;
  size_t window_ = 0;
  std::mutex mutex_;
  std::condition_variable claimable_;
  std::condition_variable ready_;
  std::vector<std::optional<Result>> results_;
  uint64_t nextClaim_ = 0;
  uint64_t nextDeliver_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> workers_;
};

// RunInOrder is InOrder with deliver(i, result) called on this thread for
// every result in order; the first exception from work or deliver stops
// the rest and is rethrown here.
template <typename Result>
void RunInOrder(ModulePool &pool, uint64_t count,
                const std::function<Result(const ModulePool::Lease &, uint64_t)> &work,
                const std::function<void(uint64_t, Result &)> &deliver, size_t threads = 0,
                size_t window = 0);

// The work of decoding tile `position(i)` of `chart`: for InOrder and
// RunInOrder over tiles. `position` is called on worker threads.
std::function<DecodedTile(const ModulePool::Lease &, uint64_t)> TileDecoding(
    const PoolChart &chart, std::function<TilePosition(uint64_t)> position);

// Every tile of `positions` decoded across the pool and delivered in order
// (a RunInOrder of CheckTile): what verify and info --colours use.
void DecodeInOrder(const PoolChart &chart, uint64_t count,
                   const std::function<TilePosition(uint64_t)> &position,
                   const std::function<void(uint64_t, DecodedTile &)> &deliver, size_t threads = 0,
                   size_t window = 0);

// ---------------------------------------------------------------------------

template <typename Result>
InOrder<Result>::InOrder(ModulePool &pool, uint64_t count, Work work, size_t threads, size_t window)
    : pool_(pool), count_(count), work_(std::move(work)) {
  if (threads == 0 || threads > pool.size()) threads = pool.size();
  if (threads > count) threads = static_cast<size_t>(count);
  window_ = window == 0 ? 4 * threads : window;
  if (window_ < threads) window_ = threads;
  if (window_ == 0) window_ = 1;
  results_.resize(window_);
  try {
    workers_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { Worker(); });
  } catch (...) {
    Stop();
    throw;
  }
}

template <typename Result>
InOrder<Result>::~InOrder() {
  Stop();
}

template <typename Result>
void InOrder<Result>::Stop() noexcept {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  claimable_.notify_all();
  for (std::thread &worker : workers_) worker.join();
  workers_.clear();
}

template <typename Result>
void InOrder<Result>::Worker() {
  for (;;) {
    uint64_t item = 0;
    {
      std::unique_lock lock(mutex_);
      claimable_.wait(lock, [&] {
        return stop_ || nextClaim_ >= count_ || nextClaim_ < nextDeliver_ + window_;
      });
      if (stop_ || nextClaim_ >= count_) return;
      item = nextClaim_++;
    }
    try {
      std::optional<Result> result;
      {
        const ModulePool::Lease lease = pool_.Acquire();
        result.emplace(work_(lease, item));
      }
      const std::lock_guard lock(mutex_);
      results_[SlotOf(item)] = std::move(result);
    } catch (...) {
      const std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      stop_ = true;
    }
    claimable_.notify_all();
    ready_.notify_all();
  }
}

template <typename Result>
std::optional<Result> InOrder<Result>::Next() {
  std::optional<Result> result;
  {
    std::unique_lock lock(mutex_);
    if (nextDeliver_ >= count_) return std::nullopt;
    const uint64_t item = nextDeliver_;
    ready_.wait(lock, [&] { return failure_ || results_[SlotOf(item)].has_value(); });
    if (failure_) std::rethrow_exception(failure_);
    result = std::move(results_[SlotOf(item)]);
    results_[SlotOf(item)].reset();
    nextDeliver_ = item + 1;
  }
  claimable_.notify_all();
  return result;
}

template <typename Result>
void RunInOrder(ModulePool &pool, uint64_t count,
                const std::function<Result(const ModulePool::Lease &, uint64_t)> &work,
                const std::function<void(uint64_t, Result &)> &deliver, size_t threads,
                size_t window) {
  InOrder<Result> results(pool, count, work, threads, window);
  for (uint64_t item = 0; item < count; ++item) {
    std::optional<Result> result = results.Next();
    deliver(item, *result);
  }
}

}  // namespace tilechart::host
