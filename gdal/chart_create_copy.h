// The driver's CreateCopy: a chart file from any raster GDAL reads.
//
// A palette band keeps its palette and indices; three or four Byte bands
// (RGB, RGBA) are reduced to 256 colours by the toolkit's quantiser, alpha
// ignored. The source is read a band of tile rows at a time and the chart
// written as it goes, so memory holds one band. The corners are the corner
// pixels' centres in WGS 84 latitude and longitude. Everything the chart
// cannot hold, and a target the module could not open (one on a virtual
// file system), is refused with a CPLError before a byte is written; the
// chart is written to a temporary file beside the target and renamed into
// place, so a failure leaves no partial chart.
#pragma once

#include <gdal_priv.h>

namespace tilechart::gdal {

// The creation options, as the driver publishes them.
extern const char kCreationOptionList[];

GDALDataset *CreateChartCopy(const char *path, GDALDataset *source, int strict, char **options,
                             GDALProgressFunc progress, void *progressData);

}  // namespace tilechart::gdal
