// The test seams: counters, armed faults and the moving-blocks mode.
#include "platform/instrument.h"

#include <shared_mutex>

#include "platform/posix/guarded.h"
#include "platform/posix/platform_state.h"

namespace {

// Runs `read` under the state's mutex; 0 or null if the mutex fails.
template <typename Result, typename Read>
Result inspect(Result onFailure, Read read) noexcept {
  // The state is created on first use inside the guard, so a failed allocation there also ends in
  // onFailure.
  return tilechart::platform::guarded<Result>(onFailure, [&]() -> Result {
    auto &s = tilechart::platform::state();
    const std::lock_guard guard(s.mutex);
    return read(s);
  });
}

}  // namespace

extern "C" {

// Clears counters and the record of deleted objects along with the faults. The moving-blocks mode
// is left alone, so a test that switched it on must switch it off itself.
void tcplat_reset_faults(void) {
  inspect(0, [](tilechart::platform::PlatformState &s) {
    s.allocFault.arm(0);
    s.lockFault.arm(0);
    s.shortReadFault.arm(0);
    s.misuse = 0;
    s.allocCalls = 0;
    s.deletedObjects = 0;
    s.lastDeletedObject = nullptr;
    return 0;
  });
}

void tcplat_set_moving_blocks(int on) {
  inspect(0, [on](tilechart::platform::PlatformState &s) {
    // GlobalUnlock loads this flag without the mutex, hence the atomic; an unlock that has already
    // loaded it goes on with the old mode.
    s.movingBlocks = on != 0;
    return 0;
  });
}

size_t tcplat_live_blocks(void) {
  return inspect<size_t>(0, [](tilechart::platform::PlatformState &s) { return s.blocks.live(); });
}

size_t tcplat_open_files(void) {
  // Goes round inspect because the file table is under filesMutex, not the state's mutex. A shared
  // lock is enough for the size and lets look-ups run meanwhile.
  return tilechart::platform::guarded<size_t>(0, []() -> size_t {
    auto &s = tilechart::platform::state();
    const std::shared_lock guard(s.filesMutex);
    return s.files.open();
  });
}

size_t tcplat_misuse_count(void) {
  return inspect<size_t>(0, [](tilechart::platform::PlatformState &s) { return s.misuse.load(); });
}

size_t tcplat_alloc_calls(void) {
  // Includes calls that failed: GlobalAlloc counts itself before it tries the armed fault.
  return inspect<size_t>(0,
                         [](tilechart::platform::PlatformState &s) { return s.allocCalls.load(); });
}

void tcplat_fail_alloc_at(unsigned nth) {
  inspect(0, [nth](tilechart::platform::PlatformState &s) {
    s.allocFault.arm(nth);
    return 0;
  });
}

void tcplat_fail_lock_at(unsigned nth) {
  inspect(0, [nth](tilechart::platform::PlatformState &s) {
    // GlobalLock asks this countdown before it looks at the handle, so a null handle is asked
    // about too.
    s.lockFault.arm(nth);
    return 0;
  });
}

void tcplat_short_read_at(unsigned nth) {
  inspect(0, [nth](tilechart::platform::PlatformState &s) {
    s.shortReadFault.arm(nth);
    return 0;
  });
}

int tcplat_lock_count(HGLOBAL block) {
  return inspect(
      -1, [block](tilechart::platform::PlatformState &s) { return s.blocks.lockCount(block); });
}

size_t tcplat_block_size(HGLOBAL block) {
  return inspect<size_t>(
      0, [block](tilechart::platform::PlatformState &s) { return s.blocks.sizeOf(block); });
}

size_t tcplat_deleted_objects(void) {
  return inspect<size_t>(0, [](tilechart::platform::PlatformState &s) { return s.deletedObjects; });
}

HGDIOBJ tcplat_last_deleted_object(void) {
  return inspect<HGDIOBJ>(
      nullptr, [](tilechart::platform::PlatformState &s) { return s.lastDeletedObject; });
}

}  // extern "C"
