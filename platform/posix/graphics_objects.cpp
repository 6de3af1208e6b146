// DeleteObject: a host's graphics object is opaque here, so deleting one
// only records that it happened.
#include "platform/posix/guarded.h"
#include "platform/posix/platform_state.h"
#include "tilechart/platform.h"

extern "C" BOOL DeleteObject(HGDIOBJ object) {
  return tilechart::platform::guarded<BOOL>(0, [&]() -> BOOL {
    if (object == nullptr) return 0;
    auto &s = tilechart::platform::state();
    const std::lock_guard guard(s.mutex);
    ++s.deletedObjects;
    s.lastDeletedObject = object;
    return 1;
  });
}
