#include "bench_charts.h"

#include <cstdio>
#include <cstdlib>

#include "platform/instrument.h"

namespace tcbench {

const OperationTable &Module() {
  static OperationTable *table = [] {
    OperationTable *t = nullptr;
    // Blocks as a real allocator gives them: the platform layer's fills and
    // poisoning are test aids, not the module's cost.
    tcplat_set_plain_memory(1);
    if (SDK_Init(SDK_HANDSHAKE, &t) != SDK_OK) {
      std::fprintf(stderr, "bench: SDK_Init failed\n");
      std::exit(2);
    }
    return t;
  }();
  return *table;
}

ChartHandle *OpenOrDie(const std::string &path) {
  ChartHandle *handle = nullptr;
  const ResultCode result = Module().OpenChart(&Module(), &handle, path.c_str());
  if (result != SDK_OK) {
    std::fprintf(stderr, "bench: OpenChart(%s) gave %d\n", path.c_str(), static_cast<int>(result));
    std::exit(2);
  }
  return handle;
}

}  // namespace tcbench
