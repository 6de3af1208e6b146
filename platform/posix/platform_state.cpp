#include "platform/posix/platform_state.h"

namespace tilechart::platform {

PlatformState &state() {
  // Deliberately never destroyed: see the header.
  static PlatformState *const instance = new PlatformState;
  return *instance;
}

}  // namespace tilechart::platform
