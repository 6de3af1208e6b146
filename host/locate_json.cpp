/*
 * Turns one point into a JSON answer, whichever side it was given from. A pixel goes through the
 * georeference to a place, a place to a pixel, and from there both kinds share one path that fills
 * in the coordinates, tile and inside flags. A failed conversion ends the answer early with its
 * reason.
 */
#include "host/locate_json.h"

#include <cmath>

#include "host/formatting.h"
#include "host/longitude.h"

namespace tilechart::host {

namespace {

using Json = nlohmann::ordered_json;

// JSON has no NaN or infinity, so such a value becomes null.
Json Number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace

Json LocateJson(const Chart &chart, const Georeference &georeference, const LocateInput &point) {
  Json out;
  // Echoes the point as given, before its longitude is normalised: 190 stays 190 here and comes
  // out as -170 below.
  out["input"] = point.fromPixel ? Json{{"x", point.first}, {"y", point.second}}
                                 : Json{{"latitude", point.first}, {"longitude", point.second}};
  std::string why;
  std::optional<PixelPoint> pixel;
  std::optional<GeoPoint> place;
  if (point.fromPixel) {
    pixel = PixelPoint{point.first, point.second};
    place = georeference.ToGeo(*pixel, &why);
  } else {
    place = GeoPoint{point.first, NormalLongitude(point.second)};
    pixel = georeference.ToPixel(*place, &why);
  }
  if (!pixel || !place) {
    out["problem"] = why;
    return out;
  }
  out["problem"] = nullptr;
  out["latitude"] = Number(place->latitude);
  out["longitude"] = Number(place->longitude);
  out["latitudeDms"] = Dms(place->latitude, 'N', 'S');
  out["longitudeDms"] = Dms(place->longitude, 'E', 'W');
  Json p{{"x", Number(pixel->x)}, {"y", Number(pixel->y)}};
  // The pixel holding the point; only where it is a whole number to print.
  if (std::fabs(pixel->x) < 1e15 && std::fabs(pixel->y) < 1e15) {
    // floor, not a bare cast, which would round towards zero: x = -0.5 is column -1, not 0. NaN
    // fails the comparisons above, so it never reaches the cast.
    p["column"] = static_cast<long long>(std::floor(pixel->x));
    p["row"] = static_cast<long long>(std::floor(pixel->y));
  }
  out["pixel"] = p;
  if (const auto tile = TileAddressOf(chart, *pixel)) {
    out["tile"] = Json{{"column", tile->column},
                       {"row", tile->row},
                       {"number", tile->number},
                       {"x", tile->x},
                       {"y", tile->y}};
  } else {
    out["tile"] = nullptr;
  }
  out["insideNeatline"] = georeference.InsideNeatline(*pixel);
  out["insideImage"] = georeference.InsideImage(*pixel);
  return out;
}

}  // namespace tilechart::host
