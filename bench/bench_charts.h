// The module for the benchmarks of the linked-in core: initialised once for
// the whole run and used through its table, as a host does.
#pragma once

#include <string>

#include "bench_content.h"
#include "tilechart/tilechart.h"

namespace tilechart::bench {

// The module, initialised once for the whole run, and used through the
// table SDK_Init returned, as a host does.
const OperationTable &Module();

// Opens a chart through the table; aborts the run when it does not open.
ChartHandle *OpenOrDie(const std::string &path);

}  // namespace tilechart::bench
