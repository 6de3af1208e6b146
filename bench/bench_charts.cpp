/*
 * Benchmarks reach the module through these two functions, which end the run with status 2 on
 * failure, so callers need no error checks.
 */
#include "bench_charts.h"

#include <cstdio>
#include <cstdlib>

namespace tilechart::bench {

const OperationTable &Module() {
  // The lambda runs on the first call only; later calls reuse the pointer.
  static OperationTable *table = [] {
    OperationTable *t = nullptr;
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

}  // namespace tilechart::bench
