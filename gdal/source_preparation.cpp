// Measuring a source against its four corners, and warping it when they
// cannot hold it.
#include "gdal/source_preparation.h"

#include <gdal_alg.h>
#include <gdalwarper.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "gdal/source_corners.h"

namespace tilechart::gdal {
namespace {

// Decides whether four corners can stand for a source's georeference and, if not, swaps in a
// warped view. PrepareSource makes GDAL's own transformer for the source, uses it backwards to
// look for a pole, then takes the corners and uses it forwards to measure how far their mapping
// strays. Only a miss beyond the tolerance leads to a warp, after which the corners are taken
// afresh from the warped view. GDAL's error output is silenced around calls whose failure is an
// expected answer, and each push of the quiet handler needs its pop.
struct TransformerDeleter {
  void operator()(void *transformer) const { GDALDestroyGenImgProjTransformer(transformer); }
};
using Transformer = std::unique_ptr<void, TransformerDeleter>;

// Both the transformer and the warp take this text as their target, so the residual is measured in
// the system the source would be warped to.
std::string Wgs84Wkt() {
  OGRSpatialReference wgs84;
  wgs84.SetWellKnownGeogCS("WGS84");
  char *wkt = nullptr;
  wgs84.exportToWkt(&wkt);
  // Copied before CPLFree, since exportToWkt allocates the buffer and leaves it to the caller.
  std::string text = wkt != nullptr ? wkt : "";
  CPLFree(wkt);
  return text;
}

// The source's own pixel -> longitude/latitude transformer, as gdalwarp
// makes it; null when GDAL cannot make one.
Transformer OwnTransformer(GDALDataset &source) {
  // Must outlive the call below, because settings holds a pointer into it.
  const std::string dst = "DST_SRS=" + Wgs84Wkt();
  const char *const settings[] = {dst.c_str(), nullptr};
  CPLPushErrorHandler(CPLQuietErrorHandler);
  // With no destination dataset the results are longitudes and latitudes, not pixels of an output
  // image.
  Transformer t(GDALCreateGenImgProjTransformer2(GDALDataset::ToHandle(&source), nullptr,
                                                 const_cast<char **>(settings)));
  CPLPopErrorHandler();
  return t;
}

// The pole inside the source's image, if one is: "North" or "South".
const char *PoleInside(void *transformer, double width, double height) {
  // Works backwards, from the place to the pixel. Longitude has no meaning at a pole, so 0 serves.
  // A polar image of 1000 x 1000 centred on the North Pole gives about (500, 500), which is
  // inside.
  for (const double latitude : {90.0, -90.0}) {
    double x = 0, y = latitude, z = 0;
    int ok = 0;
    CPLPushErrorHandler(CPLQuietErrorHandler);
    // The call can succeed while its one point fails, so both results are needed; a pole that
    // cannot be transformed counts as outside.
    const bool done = GDALGenImgProjTransform(transformer, TRUE, 1, &x, &y, &z, &ok) && ok;
    CPLPopErrorHandler();
    if (done && std::isfinite(x) && std::isfinite(y) && x >= 0 && x <= width && y >= 0 &&
        y <= height) {
      return latitude > 0 ? "North" : "South";
    }
  }
  return nullptr;
}

// The largest distance, in pixels, between a 17 x 17 grid of the source's
// pixels and where the four-corner mapping puts the places the source's
// own transformer gives them; infinity where the two cannot be compared.
double FourCornerResidual(void *transformer, const host::CornerTies &corners, uint32_t width,
                          uint32_t height) {
  const host::Georeference mapping(corners, width, height);
  constexpr int kSteps = 16;
  std::vector<double> x, y, z;
  for (int j = 0; j <= kSteps; ++j) {
    for (int i = 0; i <= kSteps; ++i) {
      // The grid runs between the centres of the corner pixels: a width of 1001 gives 0.5, 63,
      // 125.5 and so on to 1000.5. The 1.0 keeps the division in floating point.
      x.push_back(0.5 + (width - 1.0) * i / kSteps);
      y.push_back(0.5 + (height - 1.0) * j / kSteps);
    }
  }
  // The transformer overwrites x and y in place, so the starting pixels are kept for the
  // comparison.
  const std::vector<double> pixelX = x, pixelY = y;
  z.assign(x.size(), 0);
  std::vector<int> ok(x.size(), 0);
  CPLPushErrorHandler(CPLQuietErrorHandler);
  // The overall result is not used; ok starts at 0, so a point the call never reached counts as
  // failed.
  GDALGenImgProjTransform(transformer, FALSE, static_cast<int>(x.size()), x.data(), y.data(),
                          z.data(), ok.data());
  CPLPopErrorHandler();
  double worst = 0;
  for (size_t k = 0; k < x.size(); ++k) {
    // Infinity exceeds the tolerance, so a source that cannot be compared is treated as one the
    // corners do not hold.
    if (!ok[k]) return INFINITY;
    const auto pixel = mapping.ToPixel({y[k], x[k]});
    if (!pixel) return INFINITY;
    worst = std::max(worst, std::hypot(pixel->x - pixelX[k], pixel->y - pixelY[k]));
  }
  return worst;
}

}  // namespace

// The result points at the source or at a view that reads from it, so the source must outlive it.
// Moving the result is fine: the view stays at its address when its owner moves.
std::optional<PreparedSource> PrepareSource(GDALDataset &source, bool warp, bool palette,
                                            std::string *why) {
  PreparedSource prepared;
  prepared.dataset = &source;
  const uint32_t width = static_cast<uint32_t>(source.GetRasterXSize());
  const uint32_t height = static_cast<uint32_t>(source.GetRasterYSize());
  Transformer own = OwnTransformer(source);
  if (own) {
    // Done before the corners are read, so that a source holding a pole is refused for that reason
    // and not for whatever its corners show.
    if (const char *pole = PoleInside(own.get(), width, height)) {
      *why = std::string("it contains the ") + pole +
             " Pole; a chart is georeferenced by four corners in latitude and longitude, "
             "which cannot hold a pole (cut the source into charts that leave it out)";
      return std::nullopt;
    }
  }
  const auto corners = SourceCorners(source, why);
  if (!corners) return std::nullopt;
  prepared.corners = *corners;
  // Without a transformer there is nothing to measure against, and FourCornerResidual needs
  // corners that can make a mapping. In both cases the residual stays 0, which here means not
  // measured.
  if (!own || !host::CornerProblem(*corners).empty()) return prepared;  // judged by the caller

  prepared.residualPixels = FourCornerResidual(own.get(), *corners, width, height);
  if (prepared.residualPixels <= kWarpTolerancePixels) return prepared;
  if (!warp) {
    CPLError(CE_Warning, CPLE_AppDefined,
             "%s: its four corners misplace the rest of it by up to %.1f pixels (WARP=NO); "
             "without the option it is warped to latitude and longitude first",
             source.GetDescription(), prepared.residualPixels);
    return prepared;
  }
  const std::string wkt = Wgs84Wkt();
  GDALWarpOptions *options = GDALCreateWarpOptions();
  // Palette indices are labels: blending 10 and 20 into 15 would pick an unrelated colour.
  options->eResampleAlg = palette ? GRA_NearestNeighbour : GRA_Bilinear;
  CPLPushErrorHandler(CPLQuietErrorHandler);
  // The null source system means the source's own. 0.125 is the error, in pixels, that GDAL may
  // make by interpolating the transformation instead of computing it for every pixel.
  GDALDatasetH warped =
      GDALAutoCreateWarpedVRTEx(GDALDataset::ToHandle(&source), nullptr, wkt.c_str(),
                                options->eResampleAlg, 0.125, options, nullptr);
  CPLPopErrorHandler();
  // The view keeps its own copy of the options, so they are freed here whether or not it was made.
  GDALDestroyWarpOptions(options);
  if (warped == nullptr) {
    *why = CPLSPrintf(
        "its four corners misplace the rest of it by up to %.1f pixels, and warping it to "
        "latitude and longitude failed: %s (-co WARP=NO keeps the four corners)",
        prepared.residualPixels, CPLGetLastErrorMsg());
    return std::nullopt;
  }
  // Owned from here on, so a return below closes the view.
  prepared.warped.reset(GDALDataset::FromHandle(warped));
  prepared.dataset = prepared.warped.get();
  // The old corners belong to the source's grid; the view has its own size and geotransform. The
  // residual is not measured again and still describes the source.
  const auto warpedCorners = SourceCorners(*prepared.dataset, why);
  if (!warpedCorners) return std::nullopt;
  prepared.corners = *warpedCorners;
  CPLError(CE_Warning, CPLE_AppDefined,
           "%s: its four corners would misplace the rest of it by up to %.1f pixels: warped "
           "to WGS 84 latitude and longitude first (%d x %d pixels, %s); -co WARP=NO keeps "
           "the source's grid and four corners",
           source.GetDescription(), prepared.residualPixels, prepared.dataset->GetRasterXSize(),
           prepared.dataset->GetRasterYSize(), palette ? "nearest neighbour" : "bilinear");
  return prepared;
}

}  // namespace tilechart::gdal
