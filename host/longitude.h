// Longitudes as the host side hands them out and compares them: one rule
// for bringing a longitude onto the usual range, used by every reader and
// writer of charts (make, info, locate, the GDAL driver, the server).
#pragma once

namespace tilechart::host {

// The same meridian in [-180, 180]. A longitude already in that range is
// kept as it stands (so a world map's -180 and 180 stay its two edges);
// any other moves by the fewest whole turns that bring it there, which
// keeps its sign on the antimeridian: 190 gives -170, 540 gives 180, -540
// gives -180, 360 gives 0. NaN and infinities come back as NaN.
double NormalLongitude(double longitude);

// The equivalent of `longitude` (any number of whole turns away) nearest
// `near`: within half a turn of it, the one east of it at exactly half a
// turn.
double LongitudeNear(double longitude, double near);

// Degrees from `west` eastwards to `east`, in (0, 360]: the same meridian
// on both sides is a whole turn (20 to 20 is 360 degrees, as -180 to 180
// is), and 170 to -170 is 20.
double EastwardSpan(double west, double east);

}  // namespace tilechart::host
