// The projective mapping written as rational polynomial coefficients.
#include "gdal/rational_georeference.h"

#include <string>

namespace tilechart::gdal {
namespace {

// Twenty coefficients in GDAL's term order (1, L, P, H, LP, ...): only the
// constant and the two linear terms of longitude L and latitude P are used.
std::string Terms(double constant, double longitude, double latitude) {
  std::string terms = CPLSPrintf("%.17g %.17g %.17g", constant, longitude, latitude);
  for (int i = 3; i < 20; ++i) terms += " 0";
  return terms;
}

}  // namespace

CPLStringList RationalCoefficients(const host::Georeference &georeference) {
  const host::Georeference::PixelRatio r = georeference.pixelRatio();
  const auto &m = r.m;
  CPLStringList items;
  // RPC lines and samples count from the centre of the first pixel; GDAL
  // adds half a pixel to reach its own convention (0 at the outer edge),
  // which is the chart's (measured with gdaltransform).
  items.SetNameValue("LINE_OFF", CPLSPrintf("%.17g", r.pixelOrigin.y - 0.5));
  items.SetNameValue("SAMP_OFF", CPLSPrintf("%.17g", r.pixelOrigin.x - 0.5));
  items.SetNameValue("LAT_OFF", CPLSPrintf("%.17g", r.geoOrigin.latitude));
  items.SetNameValue("LONG_OFF", CPLSPrintf("%.17g", r.geoOrigin.longitude));
  items.SetNameValue("HEIGHT_OFF", "0");
  items.SetNameValue("LINE_SCALE", CPLSPrintf("%.17g", r.pixelScale));
  items.SetNameValue("SAMP_SCALE", CPLSPrintf("%.17g", r.pixelScale));
  items.SetNameValue("LAT_SCALE", CPLSPrintf("%.17g", r.geoScale));
  items.SetNameValue("LONG_SCALE", CPLSPrintf("%.17g", r.geoScale));
  items.SetNameValue("HEIGHT_SCALE", "1");
  items.SetNameValue("LINE_NUM_COEFF", Terms(m[5], m[3], m[4]).c_str());
  items.SetNameValue("LINE_DEN_COEFF", Terms(m[8], m[6], m[7]).c_str());
  items.SetNameValue("SAMP_NUM_COEFF", Terms(m[2], m[0], m[1]).c_str());
  items.SetNameValue("SAMP_DEN_COEFF", Terms(m[8], m[6], m[7]).c_str());
  return items;
}

}  // namespace tilechart::gdal
