// GlobalAlloc and its companions over the block registry, with the armed
// faults (test build only) and the misuse count.
#include <cstddef>
#include <cstdlib>

#include "platform/posix/guarded.h"
#include "platform/posix/platform_state.h"
#include "platform/posix/test_aids.h"
#include "tilechart/platform.h"

using tilechart::platform::BlockOutcome;
using tilechart::platform::guarded;
using tilechart::platform::kTestAids;
using tilechart::platform::state;

namespace {

// Whether an armed fault fires for this call (test build only; the faults
// are guarded by the library's mutex, the blocks are not).
bool faultFires(tilechart::platform::Countdown tilechart::platform::PlatformState::*fault) {
  if constexpr (!kTestAids) return false;
  auto &s = state();
  const std::lock_guard guard(s.mutex);
  return (s.*fault).fires();
}

}  // namespace

extern "C" {

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  // The memory is had before the block is registered and given back after
  // any failure, outside every lock, so threads allocate side by side.
  const bool discarded = (flags & GMEM_MOVEABLE) != 0 && bytes == 0;
  std::byte *memory =
      discarded ? nullptr : tilechart::platform::BlockRegistry::obtain(flags, bytes);
  HGLOBAL handle = nullptr;
  guarded<int>(0, [&] {
    auto &s = state();
    ++s.allocCalls;
    if (faultFires(&tilechart::platform::PlatformState::allocFault)) return 0;
    if (!discarded && memory == nullptr) return 0;
    handle = s.blocks.adopt(flags, bytes, memory);
    return 0;
  });
  if (handle == nullptr) std::free(memory);
  return handle;
}

void *GlobalLock(HGLOBAL block) {
  return guarded<void *>(nullptr, [&]() -> void * {
    auto &s = state();
    if (faultFires(&tilechart::platform::PlatformState::lockFault)) return nullptr;
    if (block == nullptr) return nullptr;
    bool known = false;
    void *address = s.blocks.lock(block, known);
    // Locking a freed or invented handle is a caller's fault; a discarded
    // block is a real block whose lock just gives null.
    if (!known) ++s.misuse;
    return address;
  });
}

BOOL GlobalUnlock(HGLOBAL block) {
  return guarded<BOOL>(0, [&]() -> BOOL {
    auto &s = state();
    bool stillLocked = false;
    if (s.blocks.unlock(block, s.movingBlocks.load(), stillLocked) != BlockOutcome::done) {
      ++s.misuse;
    }
    return stillLocked ? 1 : 0;
  });
}

HGLOBAL GlobalFree(HGLOBAL block) {
  return guarded<HGLOBAL>(block, [&]() -> HGLOBAL {
    // Freeing nothing succeeds and does nothing.
    if (block == nullptr) return nullptr;
    auto &s = state();
    std::byte *toFree = nullptr;
    const BlockOutcome outcome = s.blocks.release(block, toFree);
    // A freed locked block is freed as Windows does, but no correct caller
    // does this.
    if (outcome != BlockOutcome::done) ++s.misuse;
    std::free(toFree);
    const bool freed = outcome == BlockOutcome::done || outcome == BlockOutcome::freedWhileLocked;
    return freed ? nullptr : block;
  });
}

HGLOBAL GlobalHandle(const void *address) {
  return guarded<HGLOBAL>(nullptr, [&]() -> HGLOBAL { return state().blocks.handleOf(address); });
}

}  // extern "C"
