// Where released block memory goes. In the test build it is filled with
// 0xDD and held back a while before it returns to the allocator, so a
// pointer kept past an unlock or a free reads poison, not the allocator's
// bookkeeping or the next block, and a freed address is not handed out
// again at once; under AddressSanitizer it is freed at once instead, so the
// sanitizer reports the stale access itself. The shipped build frees it at
// once.
#pragma once

#include <cstddef>
#include <deque>

namespace tilechart::platform {

class ReleaseQuarantine {
 public:
  ReleaseQuarantine() = default;
  ReleaseQuarantine(const ReleaseQuarantine &) = delete;
  ReleaseQuarantine &operator=(const ReleaseQuarantine &) = delete;
  ~ReleaseQuarantine();

  // Takes memory from malloc of `bytes` bytes (at least one).
  void release(std::byte *memory, size_t bytes) noexcept;

 private:
  struct Held {
    std::byte *memory;
    size_t bytes;
  };

  static constexpr size_t kHeldBytes = size_t{4} << 20;
  static constexpr size_t kHeldBlocks = 1024;

  std::deque<Held> held_;
  size_t heldBytes_ = 0;
};

}  // namespace tilechart::platform
