// The four corners of a raster GDAL reads, in latitude and longitude, for
// a chart made from it.
//
// Each corner ties the centre of a corner pixel (column + 0.5, row + 0.5 in
// GDAL's pixel/line), as every chart corner does. The raster's georeference
// is its geotransform, else its GCPs (a polynomial fit, as GDAL's warper
// uses them, except that a GCP on a corner pixel's centre gives that corner
// as it stands, so a chart copied to a chart keeps its corners), else its
// RPCs (as a projective chart publishes its mapping); a raster in
// another coordinate system is reprojected to WGS 84 latitude and longitude.
#pragma once

#include <gdal_priv.h>

#include <array>
#include <optional>
#include <string>

#include "host/georeference.h"

namespace tilechart::gdal {

// Top-left, bottom-left, top-right, bottom-right, longitudes in
// [-180, 180]. nullopt, with `why` set to a sentence naming the reason, when
// the raster has no georeference, no coordinate system, or corners that
// cannot be reprojected onto the globe (host::CornerProblem judges the
// corners themselves).
std::optional<host::CornerTies> SourceCorners(GDALDataset &source, std::string *why);

}  // namespace tilechart::gdal
