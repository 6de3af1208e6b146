/*
 * Keeps released blocks in a queue bounded by total bytes and by number, freeing the oldest first.
 * Nothing here locks, so calls on one object must not overlap.
 */
#include "platform/posix/release_quarantine.h"

#include <cstdlib>
#include <cstring>

#include "platform/posix/test_aids.h"

#if defined(__SANITIZE_ADDRESS__)
#define TCPLAT_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TCPLAT_UNDER_ASAN 1
#endif
#endif

namespace tilechart::platform {
namespace {

constexpr unsigned char kReleasedFill = 0xDD;

#if defined(TCPLAT_UNDER_ASAN)
constexpr bool kHoldBack = false;
#else
constexpr bool kHoldBack = true;
#endif

}  // namespace

ReleaseQuarantine::~ReleaseQuarantine() {
  for (const Held &held : held_) std::free(held.memory);
}

void ReleaseQuarantine::release(std::byte *memory, size_t bytes) noexcept {
  if constexpr (!kTestAids) {
    std::free(memory);
    return;
  }
  std::memset(memory, kReleasedFill, bytes);
  if (!kHoldBack || bytes > kHeldBytes) {
    std::free(memory);
    return;
  }
  try {
    // Growing the queue can throw, but release is noexcept and already owns the memory, so the
    // block is freed at once instead.
    held_.push_back(Held{memory, bytes});
  } catch (...) {
    std::free(memory);
    return;
  }
  heldBytes_ += bytes;
  // A block above the byte limit never gets here, so the newest one fits alone and the queue
  // cannot run empty.
  while (heldBytes_ > kHeldBytes || held_.size() > kHeldBlocks) {
    const Held oldest = held_.front();
    held_.pop_front();
    heldBytes_ -= oldest.bytes;
    std::free(oldest.memory);
  }
}

}  // namespace tilechart::platform
