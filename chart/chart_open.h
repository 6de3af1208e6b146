// Loading a chart file into a handle.
#pragma once

#include "tilechart/tilechart.h"

namespace tilechart {

// Fills a freshly created handle from the file at `path`: path, file,
// header, bitmap header, tile table, checksums, palettes and, on success,
// the derived values. Whatever it returns, the handle holds exactly what
// it got so far and is released by CloseChart.
ResultCode LoadChart(ChartHandle *handle, const char *path);

}  // namespace tilechart
