// Everything the platform library keeps for the process: live blocks, open
// files, the test-seam counters and armed faults. The block registry guards
// itself (in shards) and the counters are atomic, so the block calls take
// no lock of the whole library; the file table has a lock of its own;
// `mutex` guards the armed faults (test build) and the record of deleted
// graphics objects.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <shared_mutex>

#include "platform/posix/block_registry.h"
#include "platform/posix/countdown.h"
#include "platform/posix/file_table.h"

namespace tilechart::platform {

struct PlatformState {
  std::mutex mutex;
  BlockRegistry blocks;
  // The file table has a lock of its own, shared by the look-ups of reads
  // and seeks, taken alone by opens and closes.
  std::shared_mutex filesMutex;
  FileTable files;

  std::atomic<bool> movingBlocks{false};
  Countdown allocFault;
  Countdown lockFault;
  Countdown shortReadFault;

  std::atomic<size_t> misuse{0};
  std::atomic<size_t> allocCalls{0};
  size_t deletedObjects = 0;
  HGDIOBJ lastDeletedObject = nullptr;
};

// The one state of the process. It is never destroyed, so a host or module
// releasing blocks from its own static destructors still finds it.
PlatformState &state();

}  // namespace tilechart::platform
