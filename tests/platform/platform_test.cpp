// Proves the global-memory calls behave as the module needs on Windows:
// fixed blocks stay put, movable blocks are addressable only while locked
// and really move in moving mode, GlobalHandle maps locked addresses back,
// misuse is refused and counted, and the armed faults fire on the right
// call.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform_fixture.h"

namespace {

using BlockTest = PlatformTest;

// Stops at the first byte that differs. A size of zero gives true, so the callers assert a
// non-null address and pass the block's full size.
bool allBytesAre(const void *address, size_t size, unsigned char value) {
  const auto *bytes = static_cast<const unsigned char *>(address);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

TEST_F(BlockTest, FixedBlockIsItsOwnHandleAndNeverMoves) {
  // Moving mode is switched on because SetUp leaves it off. Without it a fixed block would stay
  // put trivially and the test would show nothing.
  tcplat_set_moving_blocks(1);
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, 64);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(tcplat_block_size(block), 64u);

  void *address = GlobalLock(block);
  EXPECT_EQ(address, block);
  EXPECT_EQ(tcplat_lock_count(block), 1);
  EXPECT_EQ(GlobalHandle(address), block);
  // False is the normal answer when the last lock goes. A refused unlock also gives false, so the
  // zero misuse count at the end is what tells the two apart.
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(tcplat_lock_count(block), 0);

  // Unlocked, a fixed address still names its block and locks the same.
  EXPECT_EQ(GlobalHandle(address), block);
  EXPECT_EQ(GlobalLock(block), address);
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(tcplat_misuse_count(), 0u);
}

TEST_F(BlockTest, MovableBlockMovesOnLastUnlockAndKeepsItsContents) {
  tcplat_set_moving_blocks(1);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 300);
  ASSERT_NE(block, nullptr);

  auto *first = static_cast<unsigned char *>(GlobalLock(block));
  ASSERT_NE(first, nullptr);
  EXPECT_NE(static_cast<void *>(first), block) << "a movable handle is a token, not an address";
  // The cast wraps the pattern at 256, so byte 37 holds 259 - 256 = 3. Neighbouring bytes differ,
  // so a copy shifted by one byte during the move would fail the comparison below.
  for (int i = 0; i < 300; ++i) first[i] = static_cast<unsigned char>(i * 7);
  EXPECT_EQ(GlobalHandle(first), block);

  // A nested lock shares the address; only the last unlock lets it move.
  EXPECT_EQ(GlobalLock(block), first);
  EXPECT_EQ(tcplat_lock_count(block), 2);
  // True means a lock remains: the count goes from 2 to 1 here, and the address must still
  // resolve. The next unlock takes it to 0 and returns false.
  EXPECT_TRUE(GlobalUnlock(block));
  EXPECT_EQ(GlobalHandle(first), block);
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(tcplat_lock_count(block), 0);
  EXPECT_EQ(GlobalHandle(first), nullptr) << "an unlocked address names no block";

  auto *second = static_cast<unsigned char *>(GlobalLock(block));
  ASSERT_NE(second, nullptr);
  // From here the old pointer is only compared, never read, since the memory it named may be gone.
  EXPECT_NE(second, first);
  EXPECT_EQ(GlobalHandle(second), block);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(second[i], static_cast<unsigned char>(i * 7)) << "byte " << i;
  }
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(tcplat_misuse_count(), 0u);
}

TEST_F(BlockTest, MovableBlockStaysPutWithMovingOff) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
  ASSERT_NE(block, nullptr);
  void *first = GlobalLock(block);
  GlobalUnlock(block);
  // Nothing has moved, yet the address stops resolving: the lookup depends on the block being
  // locked, not on where its memory lies. The next lock then gives the same address again.
  EXPECT_EQ(GlobalHandle(first), nullptr);
  EXPECT_EQ(GlobalLock(block), first);
  GlobalUnlock(block);
  GlobalFree(block);
}

TEST_F(BlockTest, NewBlocksAreZeroedOnlyWhenAsked) {
  struct Case {
    UINT flags;
    unsigned char expected;
  };
  // A block made without GMEM_ZEROINIT is expected to be filled with 0xCD, so code that wrongly
  // counts on zeroed memory sees a steady nonzero value and not a lucky zero.
  const Case cases[] = {{GMEM_FIXED, 0xCD},
                        {GMEM_MOVEABLE, 0xCD},
                        {GMEM_FIXED | GMEM_ZEROINIT, 0x00},
                        {GMEM_MOVEABLE | GMEM_ZEROINIT, 0x00}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    HGLOBAL block = GlobalAlloc(c.flags, 4152);
    ASSERT_NE(block, nullptr);
    void *address = GlobalLock(block);
    ASSERT_NE(address, nullptr);
    EXPECT_TRUE(allBytesAre(address, 4152, c.expected));
    GlobalUnlock(block);
    GlobalFree(block);
  }
}

// The shipped library, loaded on its own: it has the calls and none of the
// instrument, zeroes when asked, and keeps its blocks apart from the test
// build's (a separate state, so the test build counts nothing of it).
TEST_F(BlockTest, ShippedLibraryHasTheCallsAndNoInstrument) {
  // RTLD_LOCAL keeps this library's symbols from serving later lookups by other modules, and
  // RTLD_NOW makes an unresolved symbol fail here and not at a first call.
  void *library = dlopen(TC_SHIPPED_PLATFORM, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_EQ(dlsym(library, "tcplat_live_blocks"), nullptr);
  EXPECT_EQ(dlsym(library, "tcplat_fail_alloc_at"), nullptr);

  // The pointer types come from the declarations this test is compiled with. dlsym checks names
  // only, so a library built with other signatures would not be noticed here.
  auto alloc = reinterpret_cast<decltype(&GlobalAlloc)>(dlsym(library, "GlobalAlloc"));
  auto lock = reinterpret_cast<decltype(&GlobalLock)>(dlsym(library, "GlobalLock"));
  auto unlock = reinterpret_cast<decltype(&GlobalUnlock)>(dlsym(library, "GlobalUnlock"));
  auto handle = reinterpret_cast<decltype(&GlobalHandle)>(dlsym(library, "GlobalHandle"));
  auto release = reinterpret_cast<decltype(&GlobalFree)>(dlsym(library, "GlobalFree"));
  ASSERT_TRUE(alloc && lock && unlock && handle && release);
  // If dlsym had found the linked test build's function, the checks below would exercise the wrong
  // library and still look right.
  EXPECT_NE(alloc, &GlobalAlloc);

  const size_t live = tcplat_live_blocks();
  // This block must go back through the same library's release call, because the linked GlobalFree
  // keeps its own state and does not know the handle.
  HGLOBAL block = alloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 4152);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(tcplat_live_blocks(), live);
  void *address = lock(block);
  ASSERT_NE(address, nullptr);
  EXPECT_TRUE(allBytesAre(address, 4152, 0x00));
  EXPECT_EQ(handle(address), block);
  EXPECT_FALSE(unlock(block));
  EXPECT_EQ(release(block), nullptr);
  // Left loaded: its process-wide state lives until exit, as it does in
  // every host, and would read as a leak once unmapped.
}

TEST_F(BlockTest, ZeroSizeMovableBlockIsDiscarded) {
  const size_t before = tcplat_live_blocks();
  HGLOBAL discarded = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(discarded, nullptr);
  EXPECT_EQ(tcplat_live_blocks(), before + 1);
  // The handle counts as live although there is no memory to lock. The failed lock adds no count,
  // so no unlock may follow it, but the handle still has to be freed.
  EXPECT_EQ(GlobalLock(discarded), nullptr);
  EXPECT_EQ(tcplat_lock_count(discarded), 0);

  // A zero-size fixed block is a real, lockable address.
  HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 0);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(GlobalLock(fixed), fixed);
  GlobalUnlock(fixed);

  EXPECT_EQ(GlobalFree(discarded), nullptr);
  EXPECT_EQ(GlobalFree(fixed), nullptr);
  EXPECT_EQ(tcplat_misuse_count(), 0u);
}

TEST_F(BlockTest, LiveBlocksAndAllocCallsAreCounted) {
  const size_t before = tcplat_live_blocks();
  HGLOBAL a = GlobalAlloc(GMEM_FIXED, 8);
  HGLOBAL b = GlobalAlloc(GMEM_MOVEABLE, 8);
  EXPECT_EQ(tcplat_live_blocks(), before + 2);
  GlobalFree(a);
  EXPECT_EQ(tcplat_live_blocks(), before + 1);
  GlobalFree(b);
  EXPECT_EQ(tcplat_live_blocks(), before);
  // Frees do not lower this figure: it counts calls since the reset in SetUp, while the live count
  // is compared with its value at the start of the test.
  EXPECT_EQ(tcplat_alloc_calls(), 2u);
}

TEST_F(BlockTest, GlobalHandleKnowsOnlyBlockStarts) {
  HGLOBAL movable = GlobalAlloc(GMEM_MOVEABLE, 32);
  HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 32);
  auto *locked = static_cast<unsigned char *>(GlobalLock(movable));
  ASSERT_NE(locked, nullptr);
  int local = 0;

  EXPECT_EQ(GlobalHandle(nullptr), nullptr);
  // The block is locked, so its start address would resolve; only the offset of one byte makes
  // this lookup fail.
  EXPECT_EQ(GlobalHandle(locked + 1), nullptr);
  EXPECT_EQ(GlobalHandle(static_cast<unsigned char *>(fixed) + 1), nullptr);
  EXPECT_EQ(GlobalHandle(&local), nullptr);
  EXPECT_EQ(GlobalHandle(movable), nullptr) << "a token is no address";

  GlobalUnlock(movable);
  GlobalFree(movable);
  GlobalFree(fixed);
  EXPECT_EQ(GlobalHandle(locked), nullptr) << "a freed block's address names nothing";
}

TEST_F(BlockTest, MisuseIsRefusedAndCounted) {
  // No GlobalAlloc call returned this value, so the library must reject it by lookup, without
  // reading through it.
  HGLOBAL invented = reinterpret_cast<HGLOBAL>(uintptr_t{0x1230});

  HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 8);
  ASSERT_EQ(GlobalFree(fixed), nullptr);
  // GlobalFree returns null on success and hands the handle back on failure, so getting the same
  // value again means refusal.
  EXPECT_EQ(GlobalFree(fixed), fixed) << "double free of a fixed block";
  EXPECT_EQ(tcplat_misuse_count(), 1u);

  HGLOBAL movable = GlobalAlloc(GMEM_MOVEABLE, 8);
  void *address = GlobalLock(movable);
  EXPECT_EQ(GlobalFree(address), address) << "a locked address is not its handle";
  EXPECT_EQ(tcplat_misuse_count(), 2u);
  // The refused free left the block live and locked, so this unlock is proper and adds no misuse.
  // The next one also returns false but is counted, taking the total from 2 to 3.
  EXPECT_FALSE(GlobalUnlock(movable));
  EXPECT_FALSE(GlobalUnlock(movable)) << "unlock of an unlocked block";
  EXPECT_EQ(tcplat_misuse_count(), 3u);
  ASSERT_EQ(GlobalFree(movable), nullptr);
  EXPECT_EQ(GlobalFree(movable), movable) << "double free of a movable block";
  EXPECT_EQ(GlobalLock(movable), nullptr) << "lock of a freed block";
  EXPECT_FALSE(GlobalUnlock(movable)) << "unlock of a freed block";
  // The second free, the lock and the unlock of the freed block add one each: 3 + 3 = 6.
  EXPECT_EQ(tcplat_misuse_count(), 6u);

  EXPECT_EQ(GlobalFree(invented), invented);
  EXPECT_EQ(GlobalLock(invented), nullptr);
  EXPECT_FALSE(GlobalUnlock(invented));
  EXPECT_FALSE(GlobalUnlock(nullptr));
  EXPECT_EQ(tcplat_lock_count(invented), -1);
  EXPECT_EQ(tcplat_block_size(invented), 0u);
  // Four refusals take 6 to 10: free, lock and unlock of the invented handle, and unlock of null.
  // The two instrument queries answer -1 and 0 without counting.
  EXPECT_EQ(tcplat_misuse_count(), 10u);

  // Null is no handle to lock or free, but no misuse either.
  EXPECT_EQ(GlobalLock(nullptr), nullptr);
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
  EXPECT_EQ(tcplat_misuse_count(), 10u);
}

TEST_F(BlockTest, LockedMovableBlockIsFreedButCounted) {
  const size_t before = tcplat_live_blocks();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
  void *address = GlobalLock(block);
  // Null reports success: the held lock does not keep the block alive, it only adds one misuse.
  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(tcplat_live_blocks(), before);
  EXPECT_EQ(tcplat_misuse_count(), 1u);
  EXPECT_EQ(GlobalHandle(address), nullptr);
}

TEST_F(BlockTest, ArmedAllocFaultFailsExactlyTheNthCall) {
  tcplat_fail_alloc_at(2);
  HGLOBAL first = GlobalAlloc(GMEM_FIXED, 8);
  HGLOBAL second = GlobalAlloc(GMEM_MOVEABLE, 8);
  HGLOBAL third = GlobalAlloc(GMEM_MOVEABLE, 8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  // The failed call is counted too, and the fault fires once, so the third allocation succeeds.
  EXPECT_EQ(tcplat_alloc_calls(), 3u);
  GlobalFree(first);
  GlobalFree(third);

  tcplat_fail_alloc_at(1);
  // The reset disarms a fault that has not fired yet; otherwise the next allocation, the first
  // after the reset, would be the one to fail.
  tcplat_reset_faults();
  HGLOBAL afterReset = GlobalAlloc(GMEM_FIXED, 8);
  EXPECT_NE(afterReset, nullptr);
  GlobalFree(afterReset);
}

TEST_F(BlockTest, ArmedLockFaultAddsNoLock) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
  tcplat_fail_lock_at(1);
  // A null result means no lock was taken, so the caller must not unlock. The fault is then spent
  // and the second lock works.
  EXPECT_EQ(GlobalLock(block), nullptr);
  EXPECT_EQ(tcplat_lock_count(block), 0);
  void *address = GlobalLock(block);
  EXPECT_NE(address, nullptr);
  EXPECT_EQ(tcplat_lock_count(block), 1);
  GlobalUnlock(block);
  GlobalFree(block);
  EXPECT_EQ(tcplat_misuse_count(), 0u);
}

TEST_F(BlockTest, SizesNoProcessCouldHoldFailCleanly) {
  const size_t before = tcplat_live_blocks();
  // Adding any bookkeeping to SIZE_MAX would wrap to a small size, and 0x80000000 is 2 GiB, one
  // past the largest signed 32-bit value.
  const SIZE_T sizes[] = {SIZE_MAX, SIZE_MAX / 2, SIZE_T{0x80000000}};
  for (const SIZE_T size : sizes) {
    EXPECT_EQ(GlobalAlloc(GMEM_FIXED, size), nullptr) << size;
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size), nullptr) << size;
  }
  EXPECT_EQ(tcplat_live_blocks(), before);
  // Three sizes with two calls each make 6: refused requests count as calls but leave no live
  // block.
  EXPECT_EQ(tcplat_alloc_calls(), 6u);
}

TEST_F(PlatformTest, DeleteObjectCountsNonNullObjects) {
  // Only the address of this local matters. It is no real graphics object, so DeleteObject has to
  // record the pointer without releasing anything.
  int brush = 0;
  EXPECT_FALSE(DeleteObject(nullptr));
  EXPECT_EQ(tcplat_deleted_objects(), 0u);
  EXPECT_TRUE(DeleteObject(&brush));
  EXPECT_EQ(tcplat_deleted_objects(), 1u);
  EXPECT_EQ(tcplat_last_deleted_object(), &brush);
  tcplat_reset_faults();
  EXPECT_EQ(tcplat_deleted_objects(), 0u);
  EXPECT_EQ(tcplat_last_deleted_object(), nullptr);
}

}  // namespace
