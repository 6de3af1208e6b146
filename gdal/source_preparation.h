// The source of a chart copy made ready for its four corners: checked for
// a pole, measured against its own georeference, and warped to latitude
// and longitude where four corners cannot hold it.
//
// A chart's georeference is its four corners and the projective mapping
// between them, which holds only for an image whose grid is that mapping.
// A source in another projection (UTM, Mercator, a GCP or RPC model) is
// measured: its own transformer (GDAL's default, the one gdalwarp uses) and
// the four-corner chart are compared on a grid of points, and where they
// part by more than half a pixel the source is warped to WGS 84 latitude
// and longitude by GDAL's warper (nearest neighbour for palette indices,
// bilinear for colour; the resolution GDAL suggests, which keeps the
// source's pixel count along the diagonal), so the chart's grid is the
// mapping. WARP=NO keeps the four corners, with the residual as a warning.
#pragma once

#include <gdal_priv.h>

#include <optional>
#include <string>

#include "host/georeference.h"

namespace tilechart::gdal {

// Beyond this many pixels between the source's own georeference and the
// four-corner chart, the source is warped.
inline constexpr double kWarpTolerancePixels = 0.5;

struct PreparedSource {
  GDALDatasetUniquePtr warped;     // the warped view, when one was made
  GDALDataset *dataset = nullptr;  // what to copy: the source or its warped view
  host::CornerTies corners{};
  double residualPixels = 0;  // the four corners' largest miss of the source's georeference
};

// nullopt, with `why` set to a sentence, when the source cannot become a
// chart (no georeference, a pole inside it, corners off the globe, a warp
// that fails). `warp` false: the four corners whatever the residual.
// Warnings (what was warped, or the residual kept) go to CPLError.
std::optional<PreparedSource> PrepareSource(GDALDataset &source, bool warp, bool palette,
                                            std::string *why);

}  // namespace tilechart::gdal
