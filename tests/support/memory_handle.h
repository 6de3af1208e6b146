// A chart handle built in memory, zero-filled as an open leaves it before
// the header is read, for tests of the steps that work on a loaded header.
#pragma once

#include <cstdint>
#include <memory>

#include "tilechart/tilechart.h"

namespace tilechart::test {

inline std::unique_ptr<ChartHandle> NewHandle(uint32_t version) {
  auto handle = std::make_unique<ChartHandle>();
  handle->header.fileKind = SDK_FILE_KIND;
  handle->header.formatVersion = version;
  return handle;
}

}  // namespace tilechart::test
