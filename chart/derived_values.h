// Values derived from a chart header while it is opened: version defaults,
// the version 1 class coding, the public size words, margins, the special
// index, corners in degrees and the cell code of the bottom-right corner.
#pragma once

#include "tilechart/tilechart.h"

namespace tilechart {

// Puts the version defaults of auxValue1 and auxValue2 into the header copy.
// Runs as soon as the header has passed its kind and version checks.
void ApplyVersionDefaults(ChartHandle *handle);

// Sets everything a successful open derives, in order: the version 1
// mapClass conversion, span words, margins, specialIndex, extent words,
// corner points and cell code.
void DeriveChartValues(ChartHandle *handle);

}  // namespace tilechart
