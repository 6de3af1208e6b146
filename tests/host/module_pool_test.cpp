// The module pool: instances are independent, one chart and several charts
// decoded from many threads give exactly the pixels of a serial decode,
// ordered delivery keeps its order and its bound, closing a chart closes it
// everywhere, and a pool that cannot copy the module falls back to one
// instance with a note.
#include "host/module_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/tilechart_host.h"
#include "test_support.h"
#include "tool_fixtures.h"
#include "writer/chart_writer.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using tilechart::host::Chart;
using tilechart::host::DecodedTile;
using tilechart::host::Module;
using tilechart::host::ModulePool;
using tilechart::host::PoolChart;
using tilechart::host::Tile;
using tilechart::host::TilePosition;
using tilechart::host::TileStep;
namespace fs = std::filesystem;

// Half as many instances as threads, so in the tests that use both, threads compete for leases and
// instances pass from one thread to another.
constexpr unsigned kInstances = 4;
constexpr unsigned kThreads = 8;

// Every tile of a chart decoded serially through one plain module: what
// every pooled decode must equal. An empty vector stands for a tile that
// does not decode.
std::vector<std::vector<uint8_t>> SerialPixels(const std::string &path) {
  // The module is declared before the chart, so the chart is destroyed first, while the module it
  // was opened with is still alive.
  Module module(tilechart::test::modulePath());
  Chart chart(module, path);
  std::vector<std::vector<uint8_t>> pixels;
  for (int32_t row = 0; row < chart.tilesDown(); ++row) {
    for (int32_t column = 0; column < chart.tilesAcross(); ++column) {
      Tile tile;
      // Tiles are pushed row by row, so a tile's index is row * tilesAcross + column. The tests
      // turn an index back into a position with % and /; both must follow this order.
      pixels.push_back(chart.CheckTile(column, row, &tile).ok() ? tile.pixels
                                                                : std::vector<uint8_t>());
    }
  }
  return pixels;
}

// A chart of `across` x `down` tiles; `seed` varies its pixels, and the tile
// at index `damaged` (when in the grid) has a damaged stream.
std::string WriteChart(const std::string &name, uint32_t across, uint32_t down, uint32_t seed,
                       uint32_t damaged = UINT32_MAX) {
  tilechart::writer::ChartBuilder builder = tilechart::test::FixtureChart(across, down);
  for (uint32_t row = 0; row < down; ++row) {
    for (uint32_t column = 0; column < across; ++column) {
      std::vector<uint8_t> pixels(16 * 16);
      // The column, row and seed terms shift the pattern, so a tile taken from a wrong place or
      // chart shows as a mismatch. With seed 1, tile (1, 0) has (0 + 31 + 0 + 101) % 251 = 132 at
      // i = 0 and 272 % 251 = 21 at i = 20.
      for (uint32_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>((i * 7 + column * 31 + row * 17 + seed * 101) % 251);
      builder.SetTilePixels(column, row, pixels);
    }
  }
  tilechart::writer::Bytes bytes = builder.Build();
  // The default index UINT32_MAX is not below any 32-bit tile count, so a caller that leaves it
  // out gets an undamaged chart.
  if (damaged < across * down) {
    bytes = tilechart::writer::WithDamagedBlock(bytes, damaged, 7);
  }
  return tilechart::test::WriteFixture(name, bytes);
}

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char *name, const std::string &value) : name_(name) {
    // The old value is copied into a string before Set runs, because the pointer from getenv may
    // no longer hold after the variable changes.
    if (const char *old = std::getenv(name)) old_ = old;
    Set(value.c_str());
  }
  // A variable that was unset before is removed again rather than left empty. The change affects
  // the whole process, so the object should be made before threads start and outlive them, as the
  // tests here do.
  ~ScopedEnvironment() { Set(old_ ? old_->c_str() : nullptr); }

 private:
  void Set(const char *value) {
#if defined(_WIN32)
    // Windows programs can read the environment from the process block or from the C runtime's own
    // copy, so both are set. An empty value passed to _putenv_s removes the variable there.
    SetEnvironmentVariableA(name_, value);
    _putenv_s(name_, value != nullptr ? value : "");
#else
    if (value != nullptr) {
      setenv(name_, value, 1);
    } else {
      unsetenv(name_);
    }
#endif
  }
  // Only the pointer is kept, and the destructor uses it again, so the name must outlive the
  // object; the string literals from TempVariable do.
  const char *name_;
  // Empty optional means the variable was not set, which is kept apart from a variable set to an
  // empty string.
  std::optional<std::string> old_;
};

// The temporary folder the system hands out, as the pool finds it.
const char *TempVariable() {
#if defined(_WIN32)
  return "TMP";
#else
  return "TMPDIR";
#endif
}

// Pools and charts local to a test body are destroyed before TearDown runs, so its checks cover
// their destructors too. Blocks are compared with the count at SetUp, while open files must be
// exactly zero.
class ModulePoolTest : public ::testing::Test {
 protected:
  void SetUp() override { baselineBlocks_ = tilechart::test::liveBlocks(); }
  void TearDown() override {
    EXPECT_EQ(tilechart::test::liveBlocks(), baselineBlocks_) << "blocks left live";
    EXPECT_EQ(tilechart::test::openFiles(), 0u) << "files left open";
  }
  size_t baselineBlocks_ = 0;
};

TEST_F(ModulePoolTest, InstancesAreSeparateModulesAndTheCopiesAreGone) {
  const fs::path temp = fs::path(tilechart::test::scratchPath("pool-temp"));
  // Leftovers of an earlier run would make the later is_empty checks fail, so the folder is
  // emptied before the pool is pointed at it.
  fs::remove_all(temp);
  fs::create_directories(temp);
  const ScopedEnvironment tmp(TempVariable(), temp.string());
  {
    // The inner scope destroys the pool before the last look at the folder, while the variable and
    // the folder are still in place.
    ModulePool pool(tilechart::test::modulePath(), kInstances);
    ASSERT_EQ(pool.size(), kInstances) << pool.note();
    EXPECT_EQ(pool.note(), "");
    EXPECT_EQ(pool.loaded(), 1u) << "instances are loaded as threads need them";
    // The lease ends with each pass of the loop, so the same loaded instance is free again for the
    // next Acquire.
    for (int i = 0; i < 5; ++i) const ModulePool::Lease one = pool.Acquire();
    EXPECT_EQ(pool.loaded(), 1u) << "a thread that needs one instance loaded another";
    std::vector<ModulePool::Lease> leases;
    std::set<const OperationTable *> tables;
    std::set<size_t> indexes;
    // Keeping the leases in a vector leaves no loaded instance free, so each Acquire must load one
    // more: after the third lease, i is 2 and loaded() is 3.
    for (unsigned i = 0; i < kInstances; ++i) {
      leases.push_back(pool.Acquire());
      tables.insert(&leases.back().module().table());
      indexes.insert(leases.back().index());
      EXPECT_EQ(pool.loaded(), i + 1u) << "more instances loaded than leases taken";
    }
#if !defined(_WIN32)
    // Copies are removed as soon as they are loaded, their folder once every
    // instance is.
    EXPECT_TRUE(fs::is_empty(temp));
#endif
    EXPECT_EQ(tables.size(), kInstances) << "two instances share one operation table";
    EXPECT_EQ(indexes.size(), kInstances);
    EXPECT_FALSE(pool.TryAcquire().has_value()) << "an instance was lent twice";
    EXPECT_EQ(pool.FreeNow(), 0u);
    leases.pop_back();
    EXPECT_EQ(pool.FreeNow(), 1u);
    EXPECT_TRUE(pool.TryAcquire().has_value());
    leases.clear();
    // Giving leases back frees the instances but does not unload them.
    EXPECT_EQ(pool.loaded(), kInstances);
  }
  EXPECT_TRUE(fs::is_empty(temp)) << "copies left behind";
}

TEST_F(ModulePoolTest, ManyThreadsOnOneChartGiveTheSerialPixels) {
  // Tile 20 is damaged, so the threads also meet a tile whose decode must fail just as it does
  // serially.
  const std::string path = WriteChart("pool-one.chart", 12, 9, 1, 20);
  const auto serial = SerialPixels(path);
  ModulePool pool(tilechart::test::modulePath(), kInstances);
  {
    // The chart goes out of scope before the pool does, so the checks below see what closing it
    // did to instances that are still loaded.
    PoolChart chart(pool, path);
    ASSERT_EQ(chart.tileCount(), serial.size());
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop changes it; the rest is captured
      // by reference and stays alive until the joins.
      threads.emplace_back([&, t] {
        // A seed per thread gives the threads different tile orders, the same on each run.
        std::mt19937 random(t);
        for (int i = 0; i < 400; ++i) {
          const auto index = static_cast<int32_t>(random() % serial.size());
          Tile tile;
          const auto outcome =
              chart.CheckTile(index % chart.tilesAcross(), index / chart.tilesAcross(), &tile);
          const auto &expected = serial[static_cast<size_t>(index)];
          // Counts a tile that decodes on one side only, or decodes to other pixels. The pixels of
          // a tile that fails on both sides are not compared.
          if (outcome.ok() != !expected.empty() || (outcome.ok() && tile.pixels != expected)) {
            ++mismatches;
          }
        }
      });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
  }
  // Closed in every instance.
  EXPECT_EQ(tilechart::test::openFiles(), 0u);
  for (unsigned i = 0; i < kInstances; ++i) {
    std::vector<ModulePool::Lease> all;
    // Holding all four leases at once means one pass looks at each instance; taking them one at a
    // time could return the same instance again.
    for (unsigned j = 0; j < kInstances; ++j) all.push_back(pool.Acquire());
    for (const auto &lease : all) EXPECT_EQ(lease.module().openCharts(), 0u);
  }
}

TEST_F(ModulePoolTest, ManyThreadsOnSeveralChartsGiveTheSerialPixels) {
  std::vector<std::string> paths;
  std::vector<std::vector<std::vector<uint8_t>>> serial;
  for (uint32_t c = 0; c < 3; ++c) {
    // The grids are 5, 6 and 7 tiles wide and the seeds 2, 3 and 4, so a tile read from the wrong
    // chart has other pixels. No tile is damaged, since the threads use ReadTile and look at no
    // outcome.
    paths.push_back(WriteChart("pool-several-" + std::to_string(c) + ".chart", 5 + c, 4, c + 2));
    serial.push_back(SerialPixels(paths.back()));
  }
  ModulePool pool(tilechart::test::modulePath(), kInstances);
  std::vector<std::unique_ptr<PoolChart>> charts;
  for (const std::string &path : paths) charts.push_back(std::make_unique<PoolChart>(pool, path));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(100 + t);
      for (int i = 0; i < 300; ++i) {
        const size_t which = random() % charts.size();
        const PoolChart &chart = *charts[which];
        const auto index = static_cast<int32_t>(random() % serial[which].size());
        // Half the time on one lease for a run of tiles, half one call each.
        if (i % 2 == 0) {
          // This lease is returned at the end of the branch, so a thread holds none when it makes
          // the call without a lease in the other branch.
          const ModulePool::Lease lease = pool.Acquire();
          const Tile tile =
              chart.ReadTile(lease, index % chart.tilesAcross(), index / chart.tilesAcross());
          if (tile.pixels != serial[which][static_cast<size_t>(index)]) ++mismatches;
        } else {
          const Tile tile =
              chart.ReadTile(index % chart.tilesAcross(), index / chart.tilesAcross());
          if (tile.pixels != serial[which][static_cast<size_t>(index)]) ++mismatches;
        }
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  charts.clear();
  EXPECT_EQ(tilechart::test::openFiles(), 0u);
}

TEST_F(ModulePoolTest, DecodeInOrderDeliversEveryTileInOrderWithinItsWindow) {
  const std::string path = WriteChart("pool-order.chart", 10, 7, 5, 33);
  const auto serial = SerialPixels(path);
  ModulePool pool(tilechart::test::modulePath(), kInstances);
  PoolChart chart(pool, path);
  constexpr size_t kWindow = 6;
  // Atomic because the position callback may run on worker threads. The delivery callback updates
  // plain variables, so the test relies on deliveries that do not overlap.
  std::atomic<int64_t> started{0};
  int64_t delivered = 0;
  int64_t mostAhead = 0;
  std::vector<uint64_t> order;
  tilechart::host::DecodeInOrder(
      chart, chart.tileCount(),
      [&](uint64_t i) {
        ++started;
        return TilePosition{static_cast<int32_t>(i % 10), static_cast<int32_t>(i / 10)};
      },
      [&](uint64_t item, DecodedTile &decoded) {
        const auto i = static_cast<size_t>(item);
        // Measured before the current item is counted as delivered, so that item is included. If
        // items 0 to 6 have started when item 0 arrives, the result is 7, the window of 6 plus
        // one.
        mostAhead = std::max(mostAhead, started.load() - delivered);
        ++delivered;
        order.push_back(item);
        EXPECT_EQ(decoded.outcome.column, static_cast<int32_t>(i % 10));
        EXPECT_EQ(decoded.outcome.row, static_cast<int32_t>(i / 10));
        // A damaged tile is still delivered in its turn, with the failed step in its outcome, so
        // the order has no gap.
        if (serial[i].empty()) {
          EXPECT_EQ(decoded.outcome.failedStep, TileStep::kDecode) << i;
        } else {
          EXPECT_TRUE(decoded.outcome.ok()) << decoded.outcome.Describe();
          EXPECT_EQ(decoded.tile.pixels, serial[i]) << i;
        }
      },
      0, kWindow);
  ASSERT_EQ(order.size(), serial.size());
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
  // The window, and the one being delivered.
  EXPECT_LE(mostAhead, static_cast<int64_t>(kWindow) + 1) << "more results held than the window";
}

TEST_F(ModulePoolTest, AFailureInWorkOrDeliveryStopsTheRunAndIsRethrown) {
  ModulePool pool(tilechart::test::modulePath(), kInstances);
  // Both passes use the same pool, so the second also shows that a failed run leaves it usable.
  for (const bool inWork : {true, false}) {
    SCOPED_TRACE(inWork ? "work" : "deliver");
    uint64_t lastDelivered = 0;
    EXPECT_THROW(tilechart::host::RunInOrder<uint64_t>(
                     pool, 100000,
                     [&](const ModulePool::Lease &, uint64_t i) -> uint64_t {
                       if (inWork && i == 50) throw std::runtime_error("work failed");
                       return i;
                     },
                     [&](uint64_t i, uint64_t &value) {
                       EXPECT_EQ(i, value);
                       // Set before the throw, so a failed delivery leaves 50 here. When the work
                       // on item 50 fails, that item has no value to deliver and the last is at
                       // most 49; the bound of 50 covers both.
                       lastDelivered = i;
                       if (!inWork && i == 50) throw std::runtime_error("delivery failed");
                     }),
                 std::runtime_error);
    EXPECT_LE(lastDelivered, 50u);
    // Every instance is back.
    std::vector<ModulePool::Lease> all;
    for (unsigned i = 0; i < kInstances; ++i) all.push_back(pool.Acquire());
  }
}

TEST_F(ModulePoolTest, WithoutAPlaceForCopiesThePoolHasOneInstanceAndANote) {
  // The parent folder is missing as well, and the variable must be set before the pool is built.
  const ScopedEnvironment tmp(TempVariable(),
                              tilechart::test::scratchPath("no-such-folder/deeper"));
  const std::string path = WriteChart("pool-fallback.chart", 4, 3, 9);
  const auto serial = SerialPixels(path);
  ModulePool pool(tilechart::test::modulePath(), kInstances);
  EXPECT_EQ(pool.size(), 1u);
  EXPECT_NE(pool.note().find("1 of 4"), std::string::npos) << pool.note();
  PoolChart chart(pool, path);
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  // Four threads share the single instance, and each reads the whole chart. The grid is 4 wide, so
  // i = 7 is column 3, row 1.
  for (unsigned t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (size_t i = 0; i < serial.size(); ++i) {
        const Tile tile = chart.ReadTile(static_cast<int32_t>(i % 4), static_cast<int32_t>(i / 4));
        if (tile.pixels != serial[i]) ++mismatches;
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(ModulePoolTest, ACopyFailingLaterLeavesThePoolWithTheInstancesItHasAndANote) {
  const fs::path temp = fs::path(tilechart::test::scratchPath("pool-later-temp"));
  fs::remove_all(temp);
  fs::create_directories(temp);
  const ScopedEnvironment tmp(TempVariable(), temp.string());
  const std::string path = WriteChart("pool-later.chart", 4, 3, 5);
  const auto serial = SerialPixels(path);
  ModulePool pool(tilechart::test::modulePath(), kInstances);
  ASSERT_EQ(pool.loaded(), 1u);
  // The private folder of copies goes: no later copy can be made.
  std::error_code ignored;
  // The overload with an error code does not throw, so a folder the system will not delete leads
  // to the skip below instead of a failure.
  fs::remove_all(temp, ignored);
  if (fs::exists(temp)) GTEST_SKIP() << "the system keeps the folder of a loaded copy";
  {
    PoolChart chart(pool, path);
    // Declared after the chart, so this lease is returned before the chart closes and the only
    // instance is free by then. While it is held, the reads below must go through it.
    const ModulePool::Lease first = pool.Acquire();
    EXPECT_FALSE(pool.TryAcquire().has_value());
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool.FreeNow(), 0u);
    // The pool was built with four instances in view, so the lower size and the note are checked
    // only after TryAcquire has had to look for a second one.
    EXPECT_NE(pool.note().find("1 of 4"), std::string::npos) << pool.note();
    for (size_t i = 0; i < serial.size(); ++i) {
      EXPECT_TRUE(
          chart.ReadTile(first, static_cast<int32_t>(i % 4), static_cast<int32_t>(i / 4)).pixels ==
          serial[i]);
    }
  }
  // The chart closed in the instance there is; a lease still to be had.
  EXPECT_TRUE(pool.TryAcquire().has_value());
}

TEST_F(ModulePoolTest, AnInstanceKeepsABoundedNumberOfChartsOpen) {
  // With a single instance, the 40 charts below all compete for the same room.
  ModulePool pool(tilechart::test::modulePath(), 1);
  const std::string path = WriteChart("pool-many.chart", 2, 2, 3);
  const auto serial = SerialPixels(path);
  std::vector<std::unique_ptr<PoolChart>> charts;
  for (int i = 0; i < 40; ++i) {
    charts.push_back(std::make_unique<PoolChart>(pool, path));
    // Reading makes the instance really use the chart. In a 2 x 2 grid, tile (1, 1) has index 1 *
    // 2 + 1 = 3.
    EXPECT_EQ(charts.back()->ReadTile(1, 1).pixels, serial[3]);
  }
  EXPECT_LE(tilechart::test::openFiles(), 32u);
  // The first chart, closed in its instance to make room, opens again.
  EXPECT_EQ(charts.front()->ReadTile(0, 0).pixels, serial[0]);
  {
    // The inner scope returns the only lease before the charts are cleared.
    const ModulePool::Lease lease = pool.Acquire();
    EXPECT_LE(lease.module().openCharts(), 32u);
  }
  charts.clear();
}

TEST_F(ModulePoolTest, AChartThatCannotOpenThrowsAndLeavesNothingOpen) {
  ModulePool pool(tilechart::test::modulePath(), 2);
  const std::string missing = tilechart::test::scratchPath("pool-missing.chart");
  try {
    // The constructor itself must throw; TearDown then checks that the failed open left no block
    // or file behind.
    PoolChart chart(pool, missing);
    ADD_FAILURE() << "opened a missing chart";
  } catch (const tilechart::host::HostError &e) {
    EXPECT_EQ(e.code(), SDK_ERR_OPEN);
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
}

TEST(ModulePoolSize, ParsesCountsAndEveryCore) {
  const unsigned all = tilechart::host::AvailableCores();
  EXPECT_GE(all, 1u);
  // An empty size means the text must be refused. The cases sit on both sides of the upper limit,
  // 256 and 257, and "0" gives the same count as the word for all cores in either letter case.
  struct Case {
    const char *text;
    std::optional<unsigned> size;
  } cases[] = {{"1", 1u},
               {"15", 15u},
               {"256", 256u},
               {"0", all},
               {"ALL_CPUS", all},
               {"all_cpus", all},
               {"257", std::nullopt},
               {"", std::nullopt},
               {"-1", std::nullopt},
               {"4x", std::nullopt},
               {"99999", std::nullopt}};
  for (const Case &c : cases) {
    EXPECT_EQ(tilechart::host::ParsePoolSize(c.text), c.size) << c.text;
  }
}

}  // namespace
