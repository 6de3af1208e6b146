// Runs the body of a C entry point so that no C++ exception (an allocation
// failing inside a container, a mutex error) ever crosses into C callers:
// the caller gets the call's failure value instead.
#pragma once

namespace tilechart::platform {

template <typename Result, typename Body>
Result guarded(Result onFailure, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return onFailure;
  }
}

}  // namespace tilechart::platform
