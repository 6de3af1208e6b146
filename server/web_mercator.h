// Web Mercator (EPSG:3857) as map clients tile it: the square world from
// 180W to 180E and from about 85.05S to 85.05N, cut at zoom z into 2^z x
// 2^z tiles of kMercatorTileSize pixels, tile (0, 0) at the top-left
// (north-west), as XYZ, TileJSON and WMTS's GoogleMapsCompatible set have it.
//
// "World" coordinates below run from 0 to 1 across (west to east) and down
// (north to south), whatever the zoom.
#pragma once

#include <cstdint>

namespace tilechart::server {

inline constexpr uint32_t kMercatorTileSize = 256;
// The latitude where the square world ends: atan(sinh(pi)).
inline constexpr double kMercatorMaxLatitude = 85.05112877980659;
// The sphere's radius the projection uses, in metres (WGS 84's semi-major
// axis), and half the world's width in projected metres.
inline constexpr double kMercatorRadius = 6378137.0;
inline constexpr double kMercatorHalfWidth = 20037508.342789244;
// The deepest zoom served: a tile pixel is then under 2 cm at the equator.
inline constexpr int kMercatorMaxZoom = 24;

// Longitude (any, taken modulo 360) to world x in [0, 1).
double WorldXOfLongitude(double longitude);
// Latitude to world y; latitudes beyond kMercatorMaxLatitude are clamped
// to it (y 0 or 1).
double WorldYOfLatitude(double latitude);
double LongitudeOfWorldX(double x);
double LatitudeOfWorldY(double y);

// Whether (zoom, x, y) names a tile of the grid.
bool MercatorTileExists(int64_t zoom, int64_t x, int64_t y);

// A tile's edges in projected metres (EPSG:3857): west, south, east, north.
struct MercatorBounds {
  double west = 0;
  double south = 0;
  double east = 0;
  double north = 0;
};
MercatorBounds TileBoundsMetres(int zoom, uint32_t x, uint32_t y);

// The ground size of one tile pixel at `latitude` and `zoom`, in metres:
// the projection stretches it by 1 / cos(latitude).
double MercatorPixelMetres(int zoom, double latitude);

}  // namespace tilechart::server
