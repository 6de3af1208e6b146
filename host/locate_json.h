// Where one point lies, as JSON: what `locate --json` prints for each point
// and what the server's locate answers, with the same fields.
#pragma once

#include <nlohmann/json.hpp>

#include "host/georeference.h"
#include "host/tilechart_host.h"

namespace tilechart::host {

// A point to locate: a pixel (x, y from the image's top-left edge) or a
// place (latitude, longitude in degrees, the longitude in any turn).
struct LocateInput {
  bool fromPixel = false;
  double first = 0;   // latitude, or pixel x
  double second = 0;  // longitude, or pixel y
};

// {"input", "problem", "latitude", "longitude", "latitudeDms",
// "longitudeDms", "pixel": {"x", "y", "column", "row"}, "tile",
// "insideNeatline", "insideImage"}; "problem" is null when the point has an
// answer and the sentence why not otherwise (then only "input" is beside
// it). Longitudes come out between -180 and 180. Reads the chart's tile
// numbers through the module.
nlohmann::ordered_json LocateJson(const Chart &chart, const Georeference &georeference,
                                  const LocateInput &point);

}  // namespace tilechart::host
