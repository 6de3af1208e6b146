// A stored corner in degrees, and the cell code of a corner point.
#pragma once

#include "tilechart/tilechart.h"

namespace tilechart {

// Converts one stored corner into degrees, column before row.
void ConvertCorner(const CornerRecord *record, CornerPoint *point);

// The packed cell code of a corner point (bits 24-31 latitude, 15-23 west
// longitude, 12-14 and 9-11 eighths).
uint32_t CellCodeOf(const CornerPoint *point);

}  // namespace tilechart
