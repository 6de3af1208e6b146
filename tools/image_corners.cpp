#include "tools/image_corners.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tilechart::tools {

namespace {

constexpr const char *kCornerNames[4] = {"top-left", "bottom-left", "top-right", "bottom-right"};

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

double Number(std::string_view text, const std::string &what) {
  const std::string part(Trim(text));
  char *end = nullptr;
  const double value = part.empty() ? 0.0 : std::strtod(part.c_str(), &end);
  if (part.empty() || end != part.c_str() + part.size() || !std::isfinite(value)) {
    throw std::invalid_argument(what + " is not a number: '" + part + "'");
  }
  return value;
}

uint32_t Whole(std::string_view text, const std::string &what) {
  const std::string_view part = Trim(text);
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || error != std::errc() || end != part.data() + part.size()) {
    throw std::invalid_argument(what + " is not a pixel position: '" + std::string(part) + "'");
  }
  return value;
}

void CheckLatitude(double latitude, const std::string &what) {
  if (latitude < -90.0 || latitude > 90.0) {
    throw std::invalid_argument(what + " latitude lies outside -90..90");
  }
}

// Into [-180, 180].
double NormalLongitude(double longitude) {
  if (longitude > 180.0) return longitude - 360.0;
  if (longitude < -180.0) return longitude + 360.0;
  return longitude;
}

void CheckLongitude(double longitude, const std::string &what) {
  if (longitude < -180.0 || longitude > 180.0) {
    throw std::invalid_argument(what + " longitude lies outside -180..180");
  }
}

}  // namespace

Bounds ParseBounds(const std::string &text) {
  const std::vector<std::string_view> parts = Split(text, ',');
  if (parts.size() != 4) {
    throw std::invalid_argument("--bounds needs four numbers NORTH,SOUTH,WEST,EAST, got '" + text +
                                "'");
  }
  const Bounds bounds{Number(parts[0], "--bounds: NORTH"), Number(parts[1], "--bounds: SOUTH"),
                      Number(parts[2], "--bounds: WEST"), Number(parts[3], "--bounds: EAST")};
  CheckLatitude(bounds.north, "--bounds: NORTH");
  CheckLatitude(bounds.south, "--bounds: SOUTH");
  CheckLongitude(bounds.west, "--bounds: WEST");
  CheckLongitude(bounds.east, "--bounds: EAST");
  if (!(bounds.north > bounds.south)) {
    throw std::invalid_argument("--bounds: NORTH (" + std::string(Trim(parts[0])) +
                                ") must lie north of SOUTH (" + std::string(Trim(parts[1])) + ")");
  }
  // WEST > EAST: the image crosses the antimeridian (170,-170 spans 20 degrees).
  const double span = bounds.east - bounds.west + (bounds.west > bounds.east ? 360.0 : 0.0);
  if (!(span > 0.0)) {
    throw std::invalid_argument(
        "--bounds: WEST and EAST are the same meridian; the image has no "
        "width");
  }
  return bounds;
}

bool CrossesAntimeridian(const Bounds &bounds) { return bounds.west > bounds.east; }

GeoCorners CornersFromBounds(const Bounds &bounds, uint32_t width, uint32_t height) {
  // Centres of the first and last rows and columns, half a pixel inside;
  // across the antimeridian the image runs east from WEST past 180.
  const double span = bounds.east - bounds.west + (CrossesAntimeridian(bounds) ? 360.0 : 0.0);
  const double rowStep = (bounds.north - bounds.south) / height;
  const double columnStep = span / width;
  const double top = bounds.north - rowStep / 2;
  const double bottom = bounds.south + rowStep / 2;
  const double left = NormalLongitude(bounds.west + columnStep / 2);
  const double right = NormalLongitude(bounds.east - columnStep / 2);
  const uint32_t lastRow = height - 1;
  const uint32_t lastColumn = width - 1;
  return {GeoCorner{0, 0, top, left}, GeoCorner{lastRow, 0, bottom, left},
          GeoCorner{0, lastColumn, top, right}, GeoCorner{lastRow, lastColumn, bottom, right}};
}

GeoCorners ParseCorners(const std::string &text) {
  const std::vector<std::string_view> entries = Split(text, ';');
  if (entries.size() != 4) {
    throw std::invalid_argument(
        "--corners needs four corners COL,ROW,LAT,LON separated by ';' (top-left, bottom-left, "
        "top-right, bottom-right)");
  }
  GeoCorners corners;
  for (size_t i = 0; i < 4; ++i) {
    const std::string name = std::string("--corners: ") + kCornerNames[i];
    const std::vector<std::string_view> parts = Split(entries[i], ',');
    if (parts.size() != 4) throw std::invalid_argument(name + " needs COL,ROW,LAT,LON");
    const uint32_t column = Whole(parts[0], name + " COL");
    const uint32_t row = Whole(parts[1], name + " ROW");
    corners[i] =
        GeoCorner{row, column, Number(parts[2], name + " LAT"), Number(parts[3], name + " LON")};
    CheckLatitude(corners[i].latitude, name);
    CheckLongitude(corners[i].longitude, name);
  }
  return corners;
}

void CheckCornersInside(const GeoCorners &corners, uint32_t width, uint32_t height) {
  for (size_t i = 0; i < 4; ++i) {
    if (corners[i].row >= height || corners[i].column >= width) {
      throw std::invalid_argument(std::string("--corners: the ") + kCornerNames[i] +
                                  " pixel (column " + std::to_string(corners[i].column) + ", row " +
                                  std::to_string(corners[i].row) + ") lies outside the " +
                                  std::to_string(width) + " x " + std::to_string(height) +
                                  " image");
    }
  }
}

namespace {

struct Point {
  double x = 0;
  double y = 0;
};

// The turn at b on the way a -> b -> c: positive one way, negative the
// other, 0 when the three lie on one line.
double Turn(const Point &a, const Point &b, const Point &c) {
  return (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
}

// +1 or -1 when the ring turns the same way at every corner (a convex
// outline), 0 when it does not or two points coincide.
int Winding(const std::array<Point, 4> &ring) {
  int sign = 0;
  for (size_t i = 0; i < 4; ++i) {
    const double turn = Turn(ring[i], ring[(i + 1) % 4], ring[(i + 2) % 4]);
    const int here = turn > 0 ? 1 : turn < 0 ? -1 : 0;
    if (here == 0 || (sign != 0 && here != sign)) return 0;
    sign = here;
  }
  return sign;
}

}  // namespace

void CheckCornerGeometry(const GeoCorners &corners) {
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = i + 1; j < 4; ++j) {
      const std::string pair =
          std::string("the ") + kCornerNames[i] + " and " + kCornerNames[j] + " corners";
      if (corners[i].row == corners[j].row && corners[i].column == corners[j].column) {
        throw std::invalid_argument("--corners: " + pair + " are the same pixel");
      }
      if (corners[i].latitude == corners[j].latitude &&
          corners[i].longitude == corners[j].longitude) {
        throw std::invalid_argument("--corners: " + pair + " are the same place");
      }
    }
  }
  // The outline top-left, bottom-left, bottom-right, top-right; longitudes
  // taken within 180 degrees of the top-left's, so a chart across the
  // antimeridian is not seen the long way round. Latitude grows up and
  // rows down, so the pixel ring and the (longitude, -latitude) ring turn
  // the same way unless the chart is a mirror image.
  constexpr size_t kRing[4] = {0, 1, 3, 2};
  std::array<Point, 4> pixels;
  std::array<Point, 4> places;
  for (size_t i = 0; i < 4; ++i) {
    const GeoCorner &c = corners[kRing[i]];
    double longitude = c.longitude;
    while (longitude - corners[0].longitude > 180.0) longitude -= 360.0;
    while (longitude - corners[0].longitude < -180.0) longitude += 360.0;
    pixels[i] = {static_cast<double>(c.column), static_cast<double>(c.row)};
    places[i] = {longitude, -c.latitude};
  }
  const int pixelWinding = Winding(pixels);
  const int placeWinding = Winding(places);
  if (pixelWinding == 0) {
    throw std::invalid_argument(
        "--corners: the corner pixels do not outline the image (on one line, or out of order)");
  }
  if (placeWinding == 0) {
    throw std::invalid_argument(
        "--corners: the corner places do not outline an area (on one line, or out of order)");
  }
  if (pixelWinding != placeWinding) {
    throw std::invalid_argument(
        "--corners: the places are a mirror image of the pixels (east and west, or north and "
        "south, swapped)");
  }
}

}  // namespace tilechart::tools
