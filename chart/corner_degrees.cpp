// Corners in degrees and the cell code. Every double expression is written
// in the exact order of its rounding steps; the build keeps the compiler
// from fusing or reordering them.
#include "chart/corner_degrees.h"

#include "chart/arithmetic.h"

namespace tilechart {
namespace {

// Degrees, minutes, seconds and fraction of one angle, summed inside out.
double AngleOf(uint32_t degrees, uint32_t minutes, uint32_t seconds, uint32_t fraction) {
  const double fractionTerm = (static_cast<double>(fraction) * kOneOver3600) * kOneOverFractionUnit;
  const double withMinutes = fractionTerm + (static_cast<double>(minutes) * kOneOver60);
  const double withSeconds = withMinutes + (static_cast<double>(seconds) * kOneOver3600);
  return withSeconds + static_cast<double>(degrees);
}

}  // namespace

void ConvertCorner(const CornerRecord *record, CornerPoint *point) {
  point->x = AngleOf(record->xDegrees, record->xMinutes, record->xSeconds, record->xFraction);
  point->y = AngleOf(record->yDegrees, record->yMinutes, record->ySeconds, record->yFraction);
  point->pixelColumn = record->pixelColumn;
  point->pixelRow = record->pixelRow;
}

uint32_t CellCodeOf(const CornerPoint *point) {
  const double latitude = 90.0 - point->y;
  const uint32_t wholeLatitude = TruncateToWord(latitude);
  const double westLongitude = 180.0 - point->x;
  const uint32_t wholeLongitude = TruncateToWord(westLongitude);
  // The whole parts re-enter as unsigned words, so for an exact whole part
  // the differences are the exact fractional parts.
  const uint32_t latitudeEighths =
      TruncateToWord((latitude - static_cast<double>(wholeLatitude)) * 8.0);
  const uint32_t longitudeEighths =
      TruncateToWord((westLongitude - static_cast<double>(wholeLongitude)) * 8.0);
  return (wholeLatitude << 24) | (wholeLongitude << 15) | (latitudeEighths << 12) |
         (longitudeEighths << 9);
}

}  // namespace tilechart
