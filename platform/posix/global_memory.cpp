// GlobalAlloc and its companions over the block registry, with the armed
// faults (test build only) and the misuse count.
#include "platform/posix/guarded.h"
#include "platform/posix/platform_state.h"
#include "platform/posix/test_aids.h"
#include "tilechart/platform.h"

using tilechart::platform::BlockOutcome;
using tilechart::platform::guarded;
using tilechart::platform::kTestAids;
using tilechart::platform::state;

extern "C" {

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  return guarded<HGLOBAL>(nullptr, [&]() -> HGLOBAL {
    auto &s = state();
    const std::lock_guard guard(s.mutex);
    ++s.allocCalls;
    if (kTestAids && s.allocFault.fires()) return nullptr;
    return s.blocks.allocate(flags, bytes);
  });
}

void *GlobalLock(HGLOBAL block) {
  return guarded<void *>(nullptr, [&]() -> void * {
    auto &s = state();
    const std::lock_guard guard(s.mutex);
    if (kTestAids && s.lockFault.fires()) return nullptr;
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
    const std::lock_guard guard(s.mutex);
    bool stillLocked = false;
    if (s.blocks.unlock(block, s.movingBlocks, stillLocked) != BlockOutcome::done) ++s.misuse;
    return stillLocked ? 1 : 0;
  });
}

HGLOBAL GlobalFree(HGLOBAL block) {
  return guarded<HGLOBAL>(block, [&]() -> HGLOBAL {
    // Freeing nothing succeeds and does nothing.
    if (block == nullptr) return nullptr;
    auto &s = state();
    const std::lock_guard guard(s.mutex);
    switch (s.blocks.release(block)) {
      case BlockOutcome::done:
        return nullptr;
      case BlockOutcome::freedWhileLocked:
        // Freed as Windows does, but no correct caller does this.
        ++s.misuse;
        return nullptr;
      case BlockOutcome::unknownBlock:
      case BlockOutcome::notLocked:
        break;
    }
    ++s.misuse;
    return block;
  });
}

HGLOBAL GlobalHandle(const void *address) {
  return guarded<HGLOBAL>(nullptr, [&]() -> HGLOBAL {
    auto &s = state();
    const std::lock_guard guard(s.mutex);
    return s.blocks.handleOf(address);
  });
}

}  // extern "C"
