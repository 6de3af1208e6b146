// The pool of module instances: private copies of the module file, the
// borrowing of instances, and charts opened in each instance on first need.
#include "host/module_pool.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace tilechart::host {
namespace {

// An instance keeps at most this many charts open; past it, the one it
// used least recently is closed there (and reopened when needed again), so
// a host with many charts and many instances stays within its file limit.
constexpr size_t kChartsPerInstance = 32;

#if defined(_WIN32)
constexpr const char *kCopyExtension = ".dll";

std::string SystemError(const char *what) {
  return std::string(what) + " (Windows error " + std::to_string(GetLastError()) + ")";
}
#else
constexpr const char *kCopyExtension = ".so";

std::string SystemError(const char *what) {
  return std::string(what) + " (" + std::strerror(errno) + ")";
}

// Copies `from` to a new file `to` readable by this user only; false with
// `why` on any failure, leaving no partial file behind.
bool CopyFile(const std::string &from, const std::string &to, std::string &why) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    why = SystemError("cannot read the module file");
    return false;
  }
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (out < 0) {
    why = SystemError("cannot create a copy of the module");
    close(in);
    return false;
  }
  bool ok = true;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = SystemError("cannot read the module file");
      ok = false;
      break;
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        why = SystemError("cannot write a copy of the module");
        ok = false;
        break;
      }
      done += put;
    }
    if (!ok) break;
  }
  close(in);
  if (close(out) != 0 && ok) {
    why = SystemError("cannot write a copy of the module");
    ok = false;
  }
  if (!ok) unlink(to.c_str());
  return ok;
}
#endif

}  // namespace

// The private folder of copies and the copies the system would not let go
// while loaded (Windows): removed when the pool is gone.
struct ModulePool::Copies {
  std::string folder;    // with a trailing separator; empty until made
  std::mutex keptMutex;  // instances are loaded on several threads
  std::vector<std::string> kept;

  // Makes the folder; false with `why` when it cannot be made.
  bool Make(std::string &why) {
#if defined(_WIN32)
    char temp[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof temp, temp);
    if (length == 0 || length > MAX_PATH) {
      why = SystemError("no temporary folder");
      return false;
    }
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
      const std::string name = std::string(temp) + "tilechart-pool-" +
                               std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(GetTickCount() + attempt * 7919u);
      if (CreateDirectoryA(name.c_str(), nullptr)) {
        folder = name + "\\";
        return true;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    why = SystemError("cannot make a private folder in the temporary folder");
    return false;
#else
    const char *temp = std::getenv("TMPDIR");
    std::string base = temp != nullptr && *temp != '\0' ? temp : "/tmp";
    if (base.back() != '/') base += '/';
    std::string name = base + "tilechart-pool-XXXXXX";
    // mkdtemp makes the folder with mode 0700: no other user sees the
    // copies, nor can swap one for another library.
    if (mkdtemp(name.data()) == nullptr) {
      why = SystemError(("cannot make a private folder in " + base).c_str());
      return false;
    }
    folder = name + "/";
    return true;
#endif
  }

  // Copies the module for instance `index`; the copy's path, or empty with
  // `why`.
  std::string Copy(const std::string &module, size_t index, std::string &why) {
    const std::string to = folder + "tilechart-" + std::to_string(index) + kCopyExtension;
#if defined(_WIN32)
    if (!CopyFileA(module.c_str(), to.c_str(), TRUE)) {
      why = SystemError("cannot copy the module");
      DeleteFileA(to.c_str());
      return {};
    }
#else
    if (!CopyFile(module, to, why)) return {};
#endif
    return to;
  }

  // Removes a copy once it is loaded; Windows keeps a loaded library's file,
  // which then goes when the pool is unloaded.
  void Discard(const std::string &copy) {
#if defined(_WIN32)
    if (!DeleteFileA(copy.c_str())) {
      const std::lock_guard lock(keptMutex);
      kept.push_back(copy);
    }
#else
    unlink(copy.c_str());
#endif
  }

  // Removes whatever is left, once no copy is loaded any more.
  void RemoveAll() noexcept {
    if (folder.empty()) return;
#if defined(_WIN32)
    for (const std::string &copy : kept) DeleteFileA(copy.c_str());
    kept.clear();
    RemoveDirectoryA(folder.c_str());
#else
    rmdir(folder.c_str());
#endif
    folder.clear();
  }

  ~Copies() { RemoveAll(); }
};

// One instance: the module, the charts open in it, and whether a thread has
// it. `charts` is touched only by the thread holding the instance; `leased`
// is taken by compare-and-swap, so borrowing a free instance takes no lock.
struct ModulePool::Slot {
  struct OpenChart {
    uint64_t id = 0;
    uint64_t lastUse = 0;
    std::unique_ptr<Chart> chart;
  };
  // Declared first so that it is destroyed last, after its charts.
  std::unique_ptr<Module> module;
  std::vector<OpenChart> charts;
  uint64_t useClock = 0;
  std::atomic<bool> leased{false};
  // `module` is loaded (set once, by the thread that holds the slot).
  std::atomic<bool> ready{false};
  // Its copy could not be made or loaded: never lent again.
  std::atomic<bool> dead{false};
};

unsigned AvailableCores() {
#if defined(_WIN32)
  const unsigned cores = std::thread::hardware_concurrency();
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  const unsigned cores = sched_getaffinity(0, sizeof set, &set) == 0
                             ? static_cast<unsigned>(CPU_COUNT(&set))
                             : std::thread::hardware_concurrency();
#endif
  return std::clamp(cores, 1u, kMaxPoolSize);
}

std::optional<unsigned> ParsePoolSize(const std::string &text) {
  std::string upper;
  for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "ALL_CPUS" || upper == "0") return AvailableCores();
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > kMaxPoolSize) return std::nullopt;
  return value;
}

namespace {

std::string FewerNote(size_t loaded, size_t asked, const std::string &why) {
  return "note: " + std::to_string(loaded) + " of " + std::to_string(asked) +
         " module instances loaded, decoding on " +
         (loaded == 1 ? std::string("one thread") : std::to_string(loaded) + " threads") + ": " +
         why;
}

}  // namespace

ModulePool::ModulePool(const std::string &path, unsigned instances)
    : path_(path), copies_(std::make_unique<Copies>()) {
  if (instances == 0) instances = AvailableCores();
  instances = std::min(instances, kMaxPoolSize);

  // Every instance is a private copy, so none shares its state with a
  // Module the process loads from the same path (the system would hand that
  // the same library). The first is loaded now, the others when a thread
  // first needs one more.
  std::string why;
  auto first = std::make_unique<Slot>();
  if (copies_->Make(why) && LoadCopy(*first, 0, why)) {
    slots_.push_back(std::move(first));
    for (size_t index = 1; index < instances; ++index) slots_.push_back(std::make_unique<Slot>());
  } else {
    copies_->RemoveAll();
    // No copy at all: the module file itself, which throws as Module does.
    first->module = std::make_unique<Module>(path);
    slots_.push_back(std::move(first));
    if (instances > 1) note_ = FewerNote(1, instances, why);
  }
  slots_.front()->ready.store(true);
  Settle();
}

bool ModulePool::LoadCopy(Slot &slot, size_t index, std::string &why) {
  const std::string copy = copies_->Copy(path_, index, why);
  if (copy.empty()) return false;
  try {
    slot.module = std::make_unique<Module>(copy);
  } catch (const std::exception &e) {
    why = e.what();
    copies_->Discard(copy);
    return false;
  }
  copies_->Discard(copy);
  return true;
}

bool ModulePool::LoadTaken(size_t index) {
  Slot &slot = *slots_[index];
  if (slot.ready.load()) return true;
  std::string why;
  bool made = false;
  try {
    made = LoadCopy(slot, index, why);
  } catch (...) {
    // No memory for a path or a message: given up all the same, never
    // left taken.
    why = "out of memory";
  }
  if (made) {
    slot.ready.store(true);
    Settle();
    return true;
  }
  // The pool goes on with the instances it has, and says why once.
  slot.dead.store(true);
  dead_.fetch_add(1);
  try {
    const std::lock_guard lock(noteMutex_);
    if (note_.empty()) note_ = FewerNote(loaded(), slots_.size(), why);
  } catch (...) {
    // The note is lost; the instance is given up as it should be.
  }
  Settle();
  Release(index);
  return false;
}

void ModulePool::Settle() noexcept {
  // Once every instance is loaded or given up, no copy is made any more.
  if (settled_.fetch_add(1) + 1 < slots_.size()) return;
#if !defined(_WIN32)
  copies_->RemoveAll();
#endif
}

size_t ModulePool::loaded() const noexcept {
  size_t count = 0;
  for (const std::unique_ptr<Slot> &slot : slots_) count += slot->ready.load() ? 1 : 0;
  return count;
}

std::string ModulePool::note() const {
  const std::lock_guard lock(noteMutex_);
  return note_;
}

ModulePool::~ModulePool() {
  {
    const std::lock_guard lock(taskMutex_);
    closing_ = true;
  }
  taskPosted_.notify_all();
  for (std::thread &helper : helpers_) helper.join();
  // Every instance closes its charts and exits before its copy's file goes.
  slots_.clear();
  copies_->RemoveAll();
}

ModulePool::Lease::Lease(Lease &&other) noexcept : pool_(other.pool_), index_(other.index_) {
  other.pool_ = nullptr;
}

ModulePool::Lease &ModulePool::Lease::operator=(Lease &&other) noexcept {
  if (this != &other) {
    if (pool_ != nullptr) pool_->Release(index_);
    pool_ = other.pool_;
    index_ = other.index_;
    other.pool_ = nullptr;
  }
  return *this;
}

ModulePool::Lease::~Lease() {
  if (pool_ != nullptr) pool_->Release(index_);
}

Module &ModulePool::Lease::module() const noexcept { return *pool_->slots_[index_]->module; }

const Chart &ModulePool::Lease::chart(const PoolChart &chart) const {
  if (chart.pool_ != pool_) {
    throw HostError(SDK_ERR_OPEN, "the chart " + chart.path() + " belongs to another module pool");
  }
  return pool_->ChartIn(index_, chart);
}

namespace {

// The instance each thread borrowed last, and from which pool.
thread_local const ModulePool *lastPool = nullptr;
thread_local size_t lastIndex = 0;

}  // namespace

bool ModulePool::TryTake(size_t index) {
  Slot &slot = *slots_[index];
  if (slot.dead.load()) return false;
  bool expected = false;
  if (!slot.leased.compare_exchange_strong(expected, true)) return false;
  if (slot.dead.load()) {
    // Given up by the thread that had it just before: no one waits for it.
    slot.leased.store(false);
    return false;
  }
  if (!slot.ready.load() && !LoadTaken(index)) return false;
  lastPool = this;
  lastIndex = index;
  return true;
}

std::optional<size_t> ModulePool::TakeFree(bool mayLoad) {
  // The instance this thread had last, then the loaded others from a place
  // that differs from thread to thread, and only then one not loaded yet.
  // (A pool made where an earlier one was may have fewer instances.)
  const size_t count = slots_.size();
  if (lastPool == this && lastIndex < count && slots_[lastIndex]->ready.load() &&
      TryTake(lastIndex)) {
    return lastIndex;
  }
  const size_t start = nextStart_.fetch_add(1, std::memory_order_relaxed) % count;
  for (const bool loadedOnes : {true, false}) {
    if (!loadedOnes && !mayLoad) break;
    for (size_t i = 0; i < count; ++i) {
      const size_t index = (start + i) % count;
      if (slots_[index]->ready.load() == loadedOnes && TryTake(index)) return index;
    }
  }
  return std::nullopt;
}

ModulePool::Lease ModulePool::Acquire() {
  for (;;) {
    if (const std::optional<size_t> index = TakeFree()) return Lease(this, *index);
    // Waiting takes only loaded instances: loading one (or giving it up,
    // which returns it) happens outside the lock, back at the top.
    std::unique_lock lock(freeMutex_);
    ++waiters_;
    std::optional<size_t> index;
    bool loadable = false;
    freed_.wait(lock, [&] {
      index = TakeFree(false);
      loadable = !index && AnyLoadable();
      return index.has_value() || loadable;
    });
    --waiters_;
    if (index) return Lease(this, *index);
  }
}

bool ModulePool::AnyLoadable() const noexcept {
  for (const std::unique_ptr<Slot> &slot : slots_) {
    if (!slot->ready.load() && !slot->dead.load() && !slot->leased.load()) return true;
  }
  return false;
}

std::optional<ModulePool::Lease> ModulePool::TryAcquire() {
  if (const std::optional<size_t> index = TakeFree()) return Lease(this, *index);
  return std::nullopt;
}

size_t ModulePool::FreeNow() const noexcept {
  size_t free = 0;
  for (const std::unique_ptr<Slot> &slot : slots_) {
    if (!slot->leased.load(std::memory_order_relaxed) && !slot->dead.load()) ++free;
  }
  return free;
}

void ModulePool::Post(std::function<void()> task) {
  {
    const std::lock_guard lock(taskMutex_);
    tasks_.push_back(std::move(task));
    // Threads are started as work needs them, up to one per instance.
    if (helpers_.size() < size() && tasks_.size() > idleHelpers_) {
      try {
        helpers_.emplace_back([this] { Helper(); });
      } catch (const std::system_error &) {
        // No thread to be had: the threads there are, and whoever waits
        // for the work (InOrder's caller computes too), do it.
      }
    }
  }
  taskPosted_.notify_one();
}

void ModulePool::Helper() {
  std::unique_lock lock(taskMutex_);
  for (;;) {
    ++idleHelpers_;
    taskPosted_.wait(lock, [&] { return closing_ || !tasks_.empty(); });
    --idleHelpers_;
    if (tasks_.empty()) return;  // closing, and nothing left to run
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

void ModulePool::Release(size_t index) noexcept {
  slots_[index]->leased.store(false);
  // Only when a thread waits: for any instance (one is woken), or for this
  // one in particular to close a chart in it (every waiter is woken).
  if (waiters_.load() == 0) return;
  bool closing = false;
  {
    const std::lock_guard lock(freeMutex_);
    closing = closers_ != 0;
  }
  if (closing) {
    freed_.notify_all();
  } else {
    freed_.notify_one();
  }
}

const Chart &ModulePool::ChartIn(size_t index, const PoolChart &chart) {
  Slot &slot = *slots_[index];
  const uint64_t now = ++slot.useClock;
  for (Slot::OpenChart &open : slot.charts) {
    if (open.id == chart.id_) {
      open.lastUse = now;
      return *open.chart;
    }
  }
  if (slot.charts.size() >= kChartsPerInstance) {
    const auto oldest = std::min_element(
        slot.charts.begin(), slot.charts.end(),
        [](const Slot::OpenChart &a, const Slot::OpenChart &b) { return a.lastUse < b.lastUse; });
    slot.charts.erase(oldest);
  }
  Slot::OpenChart open;
  open.id = chart.id_;
  open.lastUse = now;
  open.chart = std::make_unique<Chart>(*slot.module, chart.path_);
  slot.charts.push_back(std::move(open));
  return *slot.charts.back().chart;
}

void ModulePool::CloseEverywhere(uint64_t chartId) noexcept {
  for (size_t index = 0; index < slots_.size(); ++index) {
    Slot &slot = *slots_[index];
    // An instance given up holds nothing, nor is it ever lent again.
    if (slot.dead.load()) continue;
    {
      // Take this very instance once no thread has it.
      bool expected = false;
      if (!slot.leased.compare_exchange_strong(expected, true)) {
        std::unique_lock lock(freeMutex_);
        ++closers_;
        ++waiters_;
        freed_.wait(lock, [&] {
          bool free = false;
          return slot.leased.compare_exchange_strong(free, true);
        });
        --waiters_;
        --closers_;
      }
    }
    auto &charts = slot.charts;
    charts.erase(std::remove_if(charts.begin(), charts.end(),
                                [&](const Slot::OpenChart &open) { return open.id == chartId; }),
                 charts.end());
    Release(index);
  }
}

PoolChart::PoolChart(ModulePool &pool, const std::string &path) : pool_(&pool), path_(path) {
  {
    const std::lock_guard lock(pool.freeMutex_);
    id_ = pool.nextChartId_++;
  }
  const ModulePool::Lease lease = pool.Acquire();
  description_ = lease.chart(*this).description();
}

PoolChart::~PoolChart() { pool_->CloseEverywhere(id_); }

uint64_t PoolChart::tileCount() const noexcept {
  return uint64_t{info().tilesAcross} * uint64_t{info().tilesDown};
}

namespace {

// The outcome of a tile the pool could not hand to its chart: the chart
// opened in no instance (HostError: the position gave no tile) or no
// memory for an instance, a lease or the chart.
TileOutcome Unreached(int32_t column, int32_t row, const HostError *error) noexcept {
  TileOutcome outcome;
  outcome.column = column;
  outcome.row = row;
  outcome.failedStep = error != nullptr ? TileStep::kNumber : TileStep::kMemory;
  outcome.code = error != nullptr ? error->code() : kErrHostMemory;
  return outcome;
}

// `check` on `chart` as opened in the lease's instance.
template <class Check>
TileOutcome OnLease(const PoolChart &chart, const ModulePool::Lease &lease, int32_t column,
                    int32_t row, Check check) noexcept {
  try {
    return check(lease.chart(chart));
  } catch (const HostError &e) {
    return Unreached(column, row, &e);
  } catch (...) {
    return Unreached(column, row, nullptr);
  }
}

// `check` on a lease borrowed for the call.
template <class Check>
TileOutcome OnBorrowed(ModulePool &pool, int32_t column, int32_t row, Check check) noexcept {
  try {
    const ModulePool::Lease lease = pool.Acquire();
    return check(lease);
  } catch (...) {
    return Unreached(column, row, nullptr);
  }
}

}  // namespace

TileOutcome PoolChart::CheckTile(const ModulePool::Lease &lease, int32_t column, int32_t row,
                                 Tile *tile) const noexcept {
  return OnLease(*this, lease, column, row,
                 [&](const Chart &chart) { return chart.CheckTile(column, row, tile); });
}

TileOutcome PoolChart::CheckTile(int32_t column, int32_t row, Tile *tile) const noexcept {
  return OnBorrowed(*pool_, column, row, [&](const ModulePool::Lease &lease) {
    return CheckTile(lease, column, row, tile);
  });
}

TileOutcome PoolChart::CheckTileTopDown(const ModulePool::Lease &lease, int32_t column, int32_t row,
                                        uint8_t *out, size_t stride) const noexcept {
  return OnLease(*this, lease, column, row, [&](const Chart &chart) {
    return chart.CheckTileTopDown(column, row, out, stride);
  });
}

TileOutcome PoolChart::CheckTileTopDown(int32_t column, int32_t row, uint8_t *out,
                                        size_t stride) const noexcept {
  return OnBorrowed(*pool_, column, row, [&](const ModulePool::Lease &lease) {
    return CheckTileTopDown(lease, column, row, out, stride);
  });
}

TileOutcome PoolChart::CheckTileRegion(const ModulePool::Lease &lease, int32_t column, int32_t row,
                                       const TileRegion &region) const noexcept {
  return OnLease(*this, lease, column, row,
                 [&](const Chart &chart) { return chart.CheckTileRegion(column, row, region); });
}

Tile PoolChart::ReadTile(const ModulePool::Lease &lease, int32_t column, int32_t row) const {
  return lease.chart(*this).ReadTile(column, row);
}

Tile PoolChart::ReadTile(int32_t column, int32_t row) const {
  const ModulePool::Lease lease = pool_->Acquire();
  return ReadTile(lease, column, row);
}

std::function<DecodedTile(const ModulePool::Lease &, uint64_t)> TileDecoding(
    const PoolChart &chart, std::function<TilePosition(uint64_t)> position) {
  return [&chart, position = std::move(position)](const ModulePool::Lease &lease, uint64_t item) {
    DecodedTile decoded;
    const TilePosition at = position(item);
    decoded.outcome = chart.CheckTile(lease, at.column, at.row, &decoded.tile);
    return decoded;
  };
}

void DecodeInOrder(const PoolChart &chart, uint64_t count,
                   const std::function<TilePosition(uint64_t)> &position,
                   const std::function<void(uint64_t, DecodedTile &)> &deliver, size_t threads,
                   size_t window) {
  RunInOrder<DecodedTile>(chart.pool(), count, TileDecoding(chart, position), deliver, threads,
                          window);
}

}  // namespace tilechart::host
