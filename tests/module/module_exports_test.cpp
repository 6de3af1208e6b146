// Proves that the built plug-in, loaded the way a host loads it and reached
// only through its two exports, checks the handshake, builds and takes back
// its operation table, refuses what is not its table, and leaves nothing
// allocated when SDK_Init fails part-way. On Windows the exports are looked
// up by name and by ordinal; natively the platform layer's accounting shows
// every block the module holds.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "test_support.h"
#include "tilechart/platform.h"
#include "tilechart/tilechart.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// A value no module writes: shows that a variable was left alone.
OperationTable *const kUntouchedTable = reinterpret_cast<OperationTable *>(uintptr_t{0x5A5A5A50});

// Casts a looked-up symbol to the function type it has.
template <typename Fn, typename Symbol>
Fn AsFunction(Symbol symbol) {
  // void(*)() first: the one function type every other converts from freely.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(symbol));
}

// The plug-in as a host sees it: loaded once per test program, its two
// exports resolved by name.
class LoadedModule {
 public:
  static LoadedModule &Get() {
    static LoadedModule module;
    return module;
  }

  bool loaded() const { return handle_ != nullptr; }
  const std::string &error() const { return error_; }
  SDK_InitFn init() const { return init_; }
  SDK_ExitFn exit() const { return exit_; }

#if defined(_WIN32)
  HMODULE handle() const { return handle_; }
#endif

 private:
  LoadedModule() {
#if defined(_WIN32)
    handle_ = LoadLibraryA(tilechart::test::modulePath());
    if (handle_ == nullptr) {
      error_ = "LoadLibraryA failed with " + std::to_string(GetLastError());
      return;
    }
    init_ = AsFunction<SDK_InitFn>(GetProcAddress(handle_, SDK_INIT_NAME));
    exit_ = AsFunction<SDK_ExitFn>(GetProcAddress(handle_, SDK_EXIT_NAME));
#else
    handle_ = dlopen(tilechart::test::modulePath(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      error_ = dlerror();
      return;
    }
    init_ = AsFunction<SDK_InitFn>(dlsym(handle_, SDK_INIT_NAME));
    exit_ = AsFunction<SDK_ExitFn>(dlsym(handle_, SDK_EXIT_NAME));
#endif
  }

#if defined(_WIN32)
  HMODULE handle_ = nullptr;
#else
  void *handle_ = nullptr;
#endif
  std::string error_;
  SDK_InitFn init_ = nullptr;
  SDK_ExitFn exit_ = nullptr;
};

// Every test starts and ends with the module uninitialised and, natively,
// with the platform holding exactly the blocks it held before.
class ModuleExports : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadedModule &module = LoadedModule::Get();
    ASSERT_TRUE(module.loaded()) << tilechart::test::modulePath() << ": " << module.error();
    ASSERT_NE(module.init(), nullptr);
    ASSERT_NE(module.exit(), nullptr);
    init_ = module.init();
    exit_ = module.exit();
#if defined(TILECHART_HAVE_INSTRUMENT)
    tcplat_reset_faults();
#endif
    baseline_ = tilechart::test::liveBlocks();
  }

  void TearDown() override {
#if defined(TILECHART_HAVE_INSTRUMENT)
    tcplat_reset_faults();
#endif
    EXPECT_EQ(tilechart::test::liveBlocks(), baseline_) << "blocks left behind";
  }

  // Initialises with the right word; fails the test otherwise.
  OperationTable *InitOrFail() {
    OperationTable *table = nullptr;
    EXPECT_EQ(init_(SDK_HANDSHAKE, &table), SDK_OK);
    EXPECT_NE(table, nullptr);
    return table;
  }

  SDK_InitFn init_ = nullptr;
  SDK_ExitFn exit_ = nullptr;
  size_t baseline_ = 0;
};

#if defined(_WIN32)
TEST_F(ModuleExports, OrdinalsGiveTheNamedExports) {
  HMODULE handle = LoadedModule::Get().handle();
  EXPECT_EQ(AsFunction<SDK_InitFn>(GetProcAddress(handle, MAKEINTRESOURCEA(SDK_INIT_ORDINAL))),
            init_);
  EXPECT_EQ(AsFunction<SDK_ExitFn>(GetProcAddress(handle, MAKEINTRESOURCEA(SDK_EXIT_ORDINAL))),
            exit_);
  EXPECT_NE(init_, AsFunction<SDK_InitFn>(exit_));
  // Nothing answers to a decorated name or a third ordinal.
  EXPECT_EQ(GetProcAddress(handle, "SDK_Init@8"), nullptr);
  EXPECT_EQ(GetProcAddress(handle, MAKEINTRESOURCEA(3)), nullptr);
}
#endif

TEST_F(ModuleExports, WrongHandshakeIsRefusedWithoutSideEffects) {
  const uint32_t wrongWords[] = {0u, SDK_HANDSHAKE ^ 1u, SDK_HANDSHAKE ^ 0x80000000u,
                                 ~SDK_HANDSHAKE, 0xFFFFFFFFu};
  for (uint32_t word : wrongWords) {
    SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << word);
#if defined(TILECHART_HAVE_INSTRUMENT)
    tcplat_reset_faults();
#endif
    OperationTable *table = kUntouchedTable;
    EXPECT_EQ(init_(word, &table), SDK_ERR_HANDSHAKE);
    EXPECT_EQ(table, kUntouchedTable);
    EXPECT_EQ(tilechart::test::liveBlocks(), baseline_);
#if defined(TILECHART_HAVE_INSTRUMENT)
    EXPECT_EQ(tcplat_alloc_calls(), 0u);
#endif
  }
}

TEST_F(ModuleExports, InitBuildsTheTable) {
  OperationTable *table = InitOrFail();
  ASSERT_NE(table, nullptr);
#if defined(TILECHART_HAVE_INSTRUMENT)
  // Table, handshake block and scratch block.
  EXPECT_EQ(tilechart::test::liveBlocks(), baseline_ + 3);
#endif

  ASSERT_NE(table->handshakeBlock, nullptr);
  EXPECT_EQ(*table->handshakeBlock, SDK_HANDSHAKE);
  EXPECT_EQ(table->reserved, nullptr);

  const void *slots[] = {
      AsFunction<void *>(table->OpenChart),     AsFunction<void *>(table->CloseChart),
      AsFunction<void *>(table->ReadTile),      AsFunction<void *>(table->DecodeTile),
      AsFunction<void *>(table->GetTileLength), AsFunction<void *>(table->GetChartInfo),
      AsFunction<void *>(table->GetTileNumber)};
  std::set<const void *> distinct;
  for (const void *slot : slots) {
    EXPECT_NE(slot, nullptr);
    distinct.insert(slot);
  }
  EXPECT_EQ(distinct.size(), 7u) << "two slots hold the same operation";
  // No operation is one of the exports.
  EXPECT_EQ(distinct.count(AsFunction<void *>(init_)), 0u);
  EXPECT_EQ(distinct.count(AsFunction<void *>(exit_)), 0u);

  EXPECT_EQ(exit_(table), SDK_OK);
}

TEST_F(ModuleExports, ExitRefusesWhatIsNotItsTable) {
  EXPECT_EQ(exit_(nullptr), SDK_ERR_TABLE);

  OperationTable *table = InitOrFail();
  ASSERT_NE(table, nullptr);
  const size_t initialised = tilechart::test::liveBlocks();

  OperationTable copy = *table;
  copy.OpenChart = AsFunction<SDK_OpenChartFn>(table->CloseChart);
  EXPECT_EQ(exit_(&copy), SDK_ERR_TABLE);
  EXPECT_EQ(tilechart::test::liveBlocks(), initialised) << "a refused table released something";
  // The real table is still whole and still taken back.
  EXPECT_EQ(*table->handshakeBlock, SDK_HANDSHAKE);
  EXPECT_EQ(exit_(table), SDK_OK);
}

TEST_F(ModuleExports, InitAfterExitGivesAWorkingTable) {
  OperationTable *first = InitOrFail();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(exit_(first), SDK_OK);
  EXPECT_EQ(tilechart::test::liveBlocks(), baseline_);

  OperationTable *second = InitOrFail();
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second->handshakeBlock, nullptr);
  EXPECT_EQ(*second->handshakeBlock, SDK_HANDSHAKE);
  int32_t tileNumber = -7;
  EXPECT_EQ(second->GetTileNumber(nullptr, 0, 0, &tileNumber), SDK_ERR_DATA);
  EXPECT_EQ(exit_(second), SDK_OK);
}

TEST_F(ModuleExports, GetTileNumberRefusesANullHandle) {
  OperationTable *table = InitOrFail();
  ASSERT_NE(table, nullptr);
  const int32_t positions[][2] = {{0, 0}, {1, 2}, {-1, 0}, {0, -1}};
  for (const auto &position : positions) {
    int32_t tileNumber = -12345;
    EXPECT_EQ(table->GetTileNumber(nullptr, position[0], position[1], &tileNumber), SDK_ERR_DATA);
    EXPECT_EQ(tileNumber, -12345) << "out-variable written";
  }
  EXPECT_EQ(exit_(table), SDK_OK);
}

#if defined(TILECHART_HAVE_INSTRUMENT)
// SDK_Init allocates the scratch block, then the table, then the handshake
// block, locking the two fixed ones: a failure at each of those steps.
struct InitFault {
  const char *step;
  bool lock;  // a lock fails, otherwise an allocation
  unsigned nth;
  bool tableWritten;  // the table variable ends null rather than untouched
};

const InitFault kInitFaults[] = {
    {"scratch block allocation", false, 1, false},
    {"table allocation", false, 2, true},
    {"table lock", true, 1, true},
    {"handshake block allocation", false, 3, true},
    {"handshake block lock", true, 2, true},
};

TEST_F(ModuleExports, InitFailingAtAnyStepLeavesNothingBehind) {
  for (const InitFault &fault : kInitFaults) {
    SCOPED_TRACE(fault.step);
    tcplat_reset_faults();
    if (fault.lock) {
      tcplat_fail_lock_at(fault.nth);
    } else {
      tcplat_fail_alloc_at(fault.nth);
    }
    OperationTable *table = kUntouchedTable;
    EXPECT_EQ(init_(SDK_HANDSHAKE, &table), SDK_ERR_MEMORY);
    EXPECT_EQ(table, fault.tableWritten ? nullptr : kUntouchedTable);
    EXPECT_EQ(tcplat_live_blocks(), baseline_);
    EXPECT_EQ(tcplat_misuse_count(), 0u);

    // The module is uninitialised again: a clean start works.
    tcplat_reset_faults();
    OperationTable *good = InitOrFail();
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(exit_(good), SDK_OK);
    EXPECT_EQ(tcplat_live_blocks(), baseline_);
    EXPECT_EQ(tcplat_misuse_count(), 0u);
  }
}
#endif

}  // namespace
