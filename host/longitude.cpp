#include "host/longitude.h"

#include <cmath>
#include <limits>

namespace tilechart::host {

double NormalLongitude(double longitude) {
  if (!std::isfinite(longitude)) return std::numeric_limits<double>::quiet_NaN();
  if (longitude >= -180.0 && longitude <= 180.0) return longitude;
  // fmod keeps the sign and is exact; one more turn at most brings the
  // value into range, and that subtraction is exact too (both operands lie
  // within a factor of two of each other).
  double r = std::fmod(longitude, 360.0);
  if (r > 180.0) r -= 360.0;
  if (r < -180.0) r += 360.0;
  return r;
}

double LongitudeNear(double longitude, double near) {
  double gap = std::fmod(longitude - near, 360.0);
  if (gap > 180.0) gap -= 360.0;
  if (gap <= -180.0) gap += 360.0;
  return near + gap;
}

double EastwardSpan(double west, double east) {
  const double span = std::fmod(east - west, 360.0);
  return span > 0 ? span : span + 360.0;
}

}  // namespace tilechart::host
