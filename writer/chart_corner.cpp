// Corner records from degrees.
#include <cmath>

#include "writer/chart_writer.h"

namespace tilechart::writer {

namespace {

constexpr double kFractionUnits = 4294967295.0;  // a whole second

struct Angle {
  uint32_t degrees = 0;
  uint32_t minutes = 0;
  uint32_t seconds = 0;
  uint32_t fraction = 0;
};

// Truncates a value already known to lie in [0, 2^32) after clamping; NaN
// and negatives become 0 so the conversion is always in range.
uint32_t WholePart(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= kFractionUnits) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

Angle Split(double value) {
  Angle angle;
  if (!(value > 0.0)) return angle;
  angle.degrees = WholePart(value);
  // Each remainder is exact (a double minus its own whole part); only the
  // multiplications round.
  const double minutes = (value - angle.degrees) * 60.0;
  angle.minutes = WholePart(minutes);
  const double seconds = (minutes - angle.minutes) * 60.0;
  angle.seconds = WholePart(seconds);
  const double fraction = std::round((seconds - angle.seconds) * kFractionUnits);
  angle.fraction = WholePart(fraction);
  if (fraction >= kFractionUnits) {  // rounding reached a whole second
    angle.fraction = 0;
    ++angle.seconds;
  }
  // The products above may also round up to a full 60.
  if (angle.seconds >= 60) {
    angle.seconds -= 60;
    ++angle.minutes;
  }
  if (angle.minutes >= 60) {
    angle.minutes -= 60;
    ++angle.degrees;
  }
  return angle;
}

}  // namespace

CornerRecord CornerFromDegrees(double latitude, double longitude, uint32_t pixelRow,
                               uint32_t pixelColumn) {
  const Angle x = Split(longitude + 180.0);
  const Angle y = Split(90.0 - latitude);
  CornerRecord record{};
  record.xDegrees = x.degrees;
  record.xMinutes = x.minutes;
  record.xSeconds = x.seconds;
  record.xFraction = x.fraction;
  record.yDegrees = y.degrees;
  record.yMinutes = y.minutes;
  record.ySeconds = y.seconds;
  record.yFraction = y.fraction;
  record.pixelRow = pixelRow;
  record.pixelColumn = pixelColumn;
  return record;
}

}  // namespace tilechart::writer
