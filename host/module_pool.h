// A pool of independent module instances in one process, so that several
// threads decode at once.
//
// One module instance is one set of module-wide state (its scratch block,
// its decompressor), entered by one thread at a time. The pool holds up to
// N instances side by side, each loaded from a private copy of the module
// file the first time a thread needs one more instance than are loaded (in
// a folder of its own, readable by this user only; each copy removed as
// soon as it is loaded, the folder once every instance is loaded or when
// the pool goes; on Windows, where the system keeps a loaded library's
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

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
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
    "Instances are loaded as threads need them; each costs about 0.15 MB of memory, plus about "
    "30 bytes per tile of every chart open in it.";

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
  // A pool of `instances` instances of the module at `path` (0:
  // AvailableCores(), at most kMaxPoolSize). The first is loaded now; each
  // of the others when a thread first needs one more than are loaded, so a
  // process that decodes on two threads loads two. Throws HostError, as
  // Module does, when the module itself cannot be loaded. When a private
  // copy cannot be made or loaded (a read-only temporary folder, no space
  // left), the pool goes on with the instances it has (the first one
  // failing: the module file itself as its one instance), and says why in
  // note(): never an error.
  explicit ModulePool(const std::string &path, unsigned instances = 0);
  ~ModulePool();
  ModulePool(const ModulePool &) = delete;
  ModulePool &operator=(const ModulePool &) = delete;

  const std::string &path() const noexcept { return path_; }
  // Instances the pool has: loaded, or to be loaded when needed (those that
  // could not be loaded no longer count).
  size_t size() const noexcept { return slots_.size() - dead_.load(); }
  // Instances loaded so far.
  size_t loaded() const noexcept;
  // Empty, or one sentence saying why the pool has fewer instances than
  // asked (set at construction, or when a later copy fails).
  std::string note() const;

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

  // Waits for a free instance and borrows it: the one this thread had last
  // when it is free (its scratch block and tables are still in this core's
  // caches), else the one returned last. A thread must not wait for a
  // second lease while it holds one when every instance may be taken.
  Lease Acquire();
  // A free instance if there is one now.
  std::optional<Lease> TryAcquire();
  // How many instances no thread has at this moment (a hint: it may change
  // as soon as it is read).
  size_t FreeNow() const noexcept;

  // Runs `task` on one of the pool's own threads (one per instance, started
  // on first use, ended with the pool), so that work spread across the
  // instances starts no thread of its own. Tasks run in the order given.
  void Post(std::function<void()> task);

 private:
  friend class PoolChart;
  struct Slot;
  struct Copies;

  void Release(size_t index) noexcept;
  // Takes instance `index` if it is free, loading it first if it is not
  // loaded yet; false, leaving it given up, when it cannot be.
  bool TryTake(size_t index);
  // Loads a private copy of the module into `slot`; false with `why`.
  bool LoadCopy(Slot &slot, size_t index, std::string &why);
  // Loads the instance this thread has just taken; false (the instance
  // given up and returned) when it cannot be.
  bool LoadTaken(size_t index);
  // One more instance loaded or given up; the folder of copies goes with
  // the last.
  void Settle() noexcept;
  // Takes a free instance, if there is one.
  // (`mayLoad`: one not loaded yet too, loading it.)
  std::optional<size_t> TakeFree(bool mayLoad = true);
  // Whether an instance not loaded yet is free to be taken.
  bool AnyLoadable() const noexcept;
  const Chart &ChartIn(size_t index, const PoolChart &chart);
  void CloseEverywhere(uint64_t chartId) noexcept;

  std::string path_;
  mutable std::mutex noteMutex_;
  std::string note_;
  std::unique_ptr<Copies> copies_;
  std::vector<std::unique_ptr<Slot>> slots_;  // its length fixed at construction
  std::atomic<size_t> dead_{0};               // instances given up
  std::atomic<size_t> settled_{0};            // instances loaded or given up

  // Waiting for an instance: threads wait on `freed_` under `freeMutex_`,
  // counted in `waiters_` so that a return wakes them only when there are.
  std::mutex freeMutex_;
  std::condition_variable freed_;
  std::atomic<size_t> waiters_{0};
  std::atomic<size_t> nextStart_{0};
  size_t closers_ = 0;  // threads closing a chart, waiting for an instance
  uint64_t nextChartId_ = 1;

  // The pool's own threads and their queue.
  void Helper();
  std::mutex taskMutex_;
  std::condition_variable taskPosted_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> helpers_;
  size_t idleHelpers_ = 0;
  bool closing_ = false;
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
  // Chart::CheckTileTopDown on a borrowed instance or (without a lease) on
  // one borrowed for the call.
  TileOutcome CheckTileTopDown(const ModulePool::Lease &lease, int32_t column, int32_t row,
                               uint8_t *out, size_t stride) const noexcept;
  TileOutcome CheckTileTopDown(int32_t column, int32_t row, uint8_t *out,
                               size_t stride) const noexcept;
  // Chart::CheckTileRegion on a borrowed instance.
  TileOutcome CheckTileRegion(const ModulePool::Lease &lease, int32_t column, int32_t row,
                              const TileRegion &region) const noexcept;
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
// of the pool's own threads (0: the pool's size) and on the thread calling
// Next() while it waits, each item on an instance borrowed for it, and hands
// the results out in order of i through Next(). At most `window` results
// (0: four per thread) are computed ahead of the one Next() last gave, so
// memory stays bounded whatever `count` is. An exception from work stops
// the rest and is rethrown by Next(). Destroying it stops the work and waits
// for any item being computed. The thread calling Next() must hold no lease
// of the pool.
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
  uint64_t count() const noexcept { return state_->count; }

 private:
  // What the pool's threads share with the caller: a task still queued when
  // the InOrder is gone finds `stop` set and leaves without calling work.
  struct State {
    State(ModulePool &p, uint64_t c, Work w) : pool(p), count(c), work(std::move(w)) {}
    // Where item's result waits: items within one window never share it.
    size_t SlotOf(uint64_t item) const noexcept { return static_cast<size_t>(item % window); }
    // Claims the next item when the window allows (mutex held).
    bool Claim(uint64_t &item);
    // Computes a claimed item and stores its result or the failure.
    void Compute(uint64_t item);
    // The loop of one of the pool's threads.
    void Work();

    ModulePool &pool;
    const uint64_t count;
    const InOrder::Work work;
    size_t window = 1;
    std::mutex mutex;
    std::condition_variable claimable;
    std::condition_variable ready;
    std::condition_variable left;
    std::vector<std::optional<Result>> results;
    uint64_t nextClaim = 0;
    uint64_t nextDeliver = 0;
    bool stop = false;
    std::exception_ptr failure;
    size_t working = 0;  // the pool's threads inside Work()
  };
  std::shared_ptr<State> state_;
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
    : state_(std::make_shared<State>(pool, count, std::move(work))) {
  if (threads == 0 || threads > pool.size()) threads = pool.size();
  if (threads > count) threads = static_cast<size_t>(count);
  size_t held = window == 0 ? 4 * threads : window;
  if (held < threads) held = threads;
  state_->window = held == 0 ? 1 : held;
  state_->results.resize(state_->window);
  // The calling thread computes too, while it waits: one task fewer.
  for (size_t i = 1; i < threads; ++i) {
    pool.Post([state = state_] { state->Work(); });
  }
}

template <typename Result>
InOrder<Result>::~InOrder() {
  State &s = *state_;
  std::unique_lock lock(s.mutex);
  s.stop = true;
  s.claimable.notify_all();
  // work may refer to what its caller is about to destroy.
  s.left.wait(lock, [&] { return s.working == 0; });
}

template <typename Result>
bool InOrder<Result>::State::Claim(uint64_t &item) {
  if (stop || nextClaim >= count || nextClaim >= nextDeliver + window) return false;
  item = nextClaim++;
  return true;
}

template <typename Result>
void InOrder<Result>::State::Compute(uint64_t item) {
  try {
    std::optional<Result> result;
    {
      const ModulePool::Lease lease = pool.Acquire();
      result.emplace(work(lease, item));
    }
    const std::lock_guard lock(mutex);
    results[SlotOf(item)] = std::move(result);
  } catch (...) {
    {
      const std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
      stop = true;
    }
    claimable.notify_all();
  }
  // Only the caller waits for results; a result frees no claim.
  ready.notify_one();
}

template <typename Result>
void InOrder<Result>::State::Work() {
  std::unique_lock lock(mutex);
  if (stop) return;
  ++working;
  for (;;) {
    uint64_t item = 0;
    bool claimed = false;
    claimable.wait(lock, [&] {
      claimed = Claim(item);
      return claimed || stop || nextClaim >= count;
    });
    if (!claimed) break;
    lock.unlock();
    Compute(item);
    lock.lock();
  }
  --working;
  left.notify_all();
}

template <typename Result>
std::optional<Result> InOrder<Result>::Next() {
  State &s = *state_;
  std::optional<Result> result;
  {
    std::unique_lock lock(s.mutex);
    if (s.nextDeliver >= s.count) return std::nullopt;
    const uint64_t wanted = s.nextDeliver;
    for (;;) {
      if (s.failure) std::rethrow_exception(s.failure);
      if (s.results[s.SlotOf(wanted)].has_value()) break;
      // Rather than wait idle, compute the next unclaimed item here.
      uint64_t item = 0;
      if (s.Claim(item)) {
        lock.unlock();
        s.Compute(item);
        lock.lock();
        continue;
      }
      s.ready.wait(lock);
    }
    result = std::move(s.results[s.SlotOf(wanted)]);
    s.results[s.SlotOf(wanted)].reset();
    s.nextDeliver = wanted + 1;
  }
  // One more item may be claimed now.
  s.claimable.notify_one();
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
