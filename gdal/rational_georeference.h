// A projective chart's georeference as GDAL's rational polynomial
// coefficients (the RPC metadata domain).
//
// Why RPCs: a chart that is not an affine picture of its corners maps
// pixels to places by a plane projective map, whose inverse (place ->
// pixel) is a ratio of linear functions of longitude and latitude with one
// denominator. An RPC model is a ratio of cubic polynomials of latitude,
// longitude and height, so it holds that mapping exactly, with the cubic,
// quadratic and height terms zero. GDAL's default transformer takes RPCs
// where a dataset has neither a geotransform nor GCPs, and so do gdalwarp,
// gdaltransform, rasterio and QGIS (which warps such a dataset through a
// VRT). Any set of GCPs, in contrast, is fitted by a polynomial of at most
// third order (second by default), which misses a strongly projective
// chart by pixels: measured on a 1000 x 750 trapezoid, 61 px with the four
// corners, 3.9 px with a 9 x 9 grid, while the RPCs stay within 0.1 px.
#pragma once

#include <cpl_string.h>

#include "host/georeference.h"

namespace tilechart::gdal {

// The RPC metadata items (LINE_OFF, SAMP_NUM_COEFF, ...) of the chart's
// mapping, in GDAL's pixel/line convention.
CPLStringList RationalCoefficients(const host::Georeference &georeference);

}  // namespace tilechart::gdal
