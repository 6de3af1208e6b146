// The JSON description of an open chart: what `info --json` prints and what
// the server's catalogue gives for each chart, with a fixed key order.
#pragma once

#include <nlohmann/json.hpp>

#include "host/tilechart_host.h"

namespace tilechart::host {

// Everything the module tells a host about `chart` (file, texts, sizes,
// grid, corners, margins, scale, cell code, georeference, palettes, tile
// statistics). Only the header and tables are read; the count of colours
// the tiles use ("tilePalette"."usedByTiles") needs every tile decoded and
// is left null for the caller to fill.
nlohmann::ordered_json DescribeChartJson(const Chart &chart);

}  // namespace tilechart::host
