// Corner tie points of a source raster, reprojected to WGS 84.
#include "gdal/source_corners.h"

#include <gdal_alg.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <memory>

#include "host/longitude.h"

namespace tilechart::gdal {
namespace {

struct TransformerDeleter {
  void operator()(void *transformer) const { GDALDestroyGCPTransformer(transformer); }
};
struct RpcTransformerDeleter {
  void operator()(void *transformer) const { GDALDestroyRPCTransformer(transformer); }
};
struct CoordinateTransformationDeleter {
  void operator()(OGRCoordinateTransformation *ct) const {
    OGRCoordinateTransformation::DestroyCT(ct);
  }
};

bool IsDefaultGeotransform(const double (&t)[6]) {
  return t[0] == 0 && t[1] == 1 && t[2] == 0 && t[3] == 0 && t[4] == 0 && t[5] == 1;
}

}  // namespace

std::optional<host::CornerTies> SourceCorners(GDALDataset &source, std::string *why) {
  const double width = source.GetRasterXSize();
  const double height = source.GetRasterYSize();
  host::CornerTies points{};
  const double pixels[4] = {0.5, 0.5, width - 0.5, width - 0.5};
  const double lines[4] = {0.5, height - 0.5, 0.5, height - 0.5};
  double x[4] = {}, y[4] = {}, z[4] = {};

  const OGRSpatialReference *srs = nullptr;
  double t[6] = {0, 1, 0, 0, 0, 1};
  if (source.GetGeoTransform(t) == CE_None && !IsDefaultGeotransform(t)) {
    srs = source.GetSpatialRef();
    for (int i = 0; i < 4; ++i) {
      x[i] = t[0] + pixels[i] * t[1] + lines[i] * t[2];
      y[i] = t[3] + pixels[i] * t[4] + lines[i] * t[5];
    }
  } else if (source.GetGCPCount() >= 3) {
    srs = source.GetGCPSpatialRef();
    std::unique_ptr<void, TransformerDeleter> gcps(
        GDALCreateGCPTransformer(source.GetGCPCount(), source.GetGCPs(), 0, FALSE));
    int ok[4] = {};
    for (int i = 0; i < 4; ++i) x[i] = pixels[i], y[i] = lines[i];
    if (!gcps || !GDALGCPTransform(gcps.get(), FALSE, 4, x, y, z, ok) || !ok[0] || !ok[1] ||
        !ok[2] || !ok[3]) {
      *why = "its GCPs do not give a georeference at the corners";
      return std::nullopt;
    }
    // A GCP on a corner pixel's centre (a chart's own corners) is that
    // corner as given: the fit through all of them need not pass it.
    const GDAL_GCP *list = source.GetGCPs();
    for (int g = 0; g < source.GetGCPCount(); ++g) {
      for (int i = 0; i < 4; ++i) {
        if (std::fabs(list[g].dfGCPPixel - pixels[i]) < 1e-9 &&
            std::fabs(list[g].dfGCPLine - lines[i]) < 1e-9) {
          x[i] = list[g].dfGCPX;
          y[i] = list[g].dfGCPY;
        }
      }
    }
  } else if (GDALRPCInfoV2 rpc{}; GDALExtractRPCInfoV2(source.GetMetadata("RPC"), &rpc)) {
    // RPCs (a projective chart's own form) are in WGS 84 by definition;
    // their inverse is found by iteration, here to a millionth of a pixel.
    static OGRSpatialReference rpcSrs = [] {
      OGRSpatialReference wgs84;
      wgs84.SetWellKnownGeogCS("WGS84");
      wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
      return wgs84;
    }();
    srs = &rpcSrs;
    const char *const settings[] = {"RPC_PIXEL_ERROR_THRESHOLD=0.000001", "RPC_MAX_ITERATIONS=200",
                                    nullptr};
    std::unique_ptr<void, RpcTransformerDeleter> transformer(
        GDALCreateRPCTransformerV2(&rpc, FALSE, 0, const_cast<char **>(settings)));
    int ok[4] = {};
    for (int i = 0; i < 4; ++i) x[i] = pixels[i], y[i] = lines[i];
    if (!transformer || !GDALRPCTransform(transformer.get(), FALSE, 4, x, y, z, ok) || !ok[0] ||
        !ok[1] || !ok[2] || !ok[3]) {
      *why = "its RPCs do not give a georeference at the corners";
      return std::nullopt;
    }
  } else {
    *why = "it has no georeference (neither a geotransform, three or more GCPs, nor RPCs)";
    return std::nullopt;
  }
  if (srs == nullptr || srs->IsEmpty()) {
    *why = "its georeference has no coordinate system (give one with -a_srs)";
    return std::nullopt;
  }

  OGRSpatialReference wgs84;
  wgs84.SetWellKnownGeogCS("WGS84");
  wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);  // x longitude, y latitude
  CPLPushErrorHandler(CPLQuietErrorHandler);
  std::unique_ptr<OGRCoordinateTransformation, CoordinateTransformationDeleter> toWgs84(
      OGRCreateCoordinateTransformation(srs, &wgs84));
  const bool transformed = toWgs84 && toWgs84->Transform(4, x, y);
  CPLPopErrorHandler();
  if (!transformed) {
    *why = "its corners cannot be reprojected to WGS 84 latitude and longitude";
    return std::nullopt;
  }
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i]) || std::fabs(y[i]) > 90.0) {
      *why = CPLSPrintf(
          "the centre of its corner pixel at pixel %.1f, line %.1f lies at latitude %.6g, "
          "longitude %.6g, off the globe",
          pixels[i], lines[i], y[i], x[i]);
      return std::nullopt;
    }
    points[static_cast<size_t>(i)] = {{pixels[i], lines[i]}, {y[i], x[i]}};
  }
  // The source's longitudes are continuous (a raster on 0..360 included),
  // so a mirror image is refused here; the chart stores each brought into
  // -180..180, which its readers read back the same way round.
  if (const std::string problem = host::CornerProblem(points, host::CornerLongitudes::kContinuous);
      !problem.empty()) {
    *why = "its corners cannot georeference a chart: " + problem;
    return std::nullopt;
  }
  for (host::CornerTie &point : points) {
    point.geo.longitude = host::NormalLongitude(point.geo.longitude);
  }
  return points;
}

}  // namespace tilechart::gdal
