// Everything the platform library keeps for the process: live blocks, open
// files, the test-seam counters and armed faults, behind one mutex.
#pragma once

#include <cstddef>
#include <mutex>

#include "platform/posix/block_registry.h"
#include "platform/posix/countdown.h"
#include "platform/posix/file_table.h"

namespace tilechart::platform {

struct PlatformState {
  std::mutex mutex;
  BlockRegistry blocks;
  FileTable files;

  bool movingBlocks = false;
  Countdown allocFault;
  Countdown lockFault;
  Countdown shortReadFault;

  size_t misuse = 0;
  size_t allocCalls = 0;
  size_t deletedObjects = 0;
  HGDIOBJ lastDeletedObject = nullptr;
};

// The one state of the process. It is never destroyed, so a host or module
// releasing blocks from its own static destructors still finds it.
PlatformState &state();

}  // namespace tilechart::platform

// Transitional: the former name of the namespace, for code written
// before the rename; to be removed once every branch uses the new one.
namespace tcplat = tilechart::platform;
