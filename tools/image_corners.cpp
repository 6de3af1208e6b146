#include "tools/image_corners.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "host/georeference.h"

namespace tilechart::tools {

namespace {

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
    const std::string name = std::string("--corners: ") + host::CornerName(i);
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
      throw std::invalid_argument(std::string("--corners: the ") + host::CornerName(i) +
                                  " pixel (column " + std::to_string(corners[i].column) + ", row " +
                                  std::to_string(corners[i].row) + ") lies outside the " +
                                  std::to_string(width) + " x " + std::to_string(height) +
                                  " image");
    }
  }
}

void CheckCornerGeometry(const GeoCorners &corners) {
  host::CornerTies ties{};
  for (size_t i = 0; i < 4; ++i) {
    ties[i].pixel = host::PixelCentre(corners[i].column, corners[i].row);
    ties[i].geo = {corners[i].latitude, corners[i].longitude};
  }
  const std::string problem = host::CornerProblem(ties);
  if (!problem.empty())
    throw std::invalid_argument("the image cannot be georeferenced: " + problem);
}

}  // namespace tilechart::tools
