/*
 * Turns the text of --bounds or --corners into four ties between pixel centres and coordinates,
 * and checks them. Bounds text takes two steps, since ParseBounds knows only the outer edges and
 * CornersFromBounds needs the image size to move them inwards; corner text gives the ties
 * directly. The checks against the image size and of the geometry are separate calls, made once
 * ties exist. Bad input ends in std::invalid_argument with a message naming the part at fault.
 */
#include "tools/image_corners.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "host/georeference.h"
#include "host/longitude.h"

namespace tilechart::tools {

namespace {

// The parts are views into `text`, which must outlive them. Empty parts are kept: "1,,2" gives
// three and "1,2,3,4," gives five, so a stray separator fails the callers' count of four.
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

// Copies the part because strtod needs a terminated string. The whole part must be consumed, so
// "12x" is refused, and so are "nan", "inf" and values that overflow to infinity.
double Number(std::string_view text, const std::string &what) {
  const std::string part(Trim(text));
  char *end = nullptr;
  const double value = part.empty() ? 0.0 : std::strtod(part.c_str(), &end);
  if (part.empty() || end != part.c_str() + part.size() || !std::isfinite(value)) {
    throw std::invalid_argument(what + " is not a number: '" + part + "'");
  }
  return value;
}

// from_chars takes no sign or fraction for an unsigned type, so "-1", "+1" and "1.5" are refused,
// as is 4294967296, which does not fit.
uint32_t Whole(std::string_view text, const std::string &what) {
  const std::string_view part = Trim(text);
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || error != std::errc() || end != part.data() + part.size()) {
    throw std::invalid_argument(what + " is not a pixel position: '" + std::string(part) + "'");
  }
  return value;
}

// A NaN would pass both comparisons; Number has already refused it.
void CheckLatitude(double latitude, const std::string &what) {
  if (latitude < -90.0 || latitude > 90.0) {
    throw std::invalid_argument(what + " latitude lies outside -90..90");
  }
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
  // Braced initialisers run left to right, so the first bad number is the one reported.
  const Bounds bounds{Number(parts[0], "--bounds: NORTH"), Number(parts[1], "--bounds: SOUTH"),
                      Number(parts[2], "--bounds: WEST"), Number(parts[3], "--bounds: EAST")};
  CheckLatitude(bounds.north, "--bounds: NORTH");
  CheckLatitude(bounds.south, "--bounds: SOUTH");
  CheckLongitude(bounds.west, "--bounds: WEST");
  CheckLongitude(bounds.east, "--bounds: EAST");
  // Equal latitudes are refused too: they would leave rows of no height. West and east have no
  // such test, since any pair describes an eastward run.
  if (!(bounds.north > bounds.south)) {
    throw std::invalid_argument("--bounds: NORTH (" + std::string(Trim(parts[0])) +
                                ") must lie north of SOUTH (" + std::string(Trim(parts[1])) + ")");
  }
  return bounds;
}

// Neither size may be 0: the steps divide by them, and size - 1 would wrap. For 170,-170 on an
// image 20 wide, the span is 20 and the step 1, so the left centre is 170.5 and the right one 170
// + 20 - 0.5 = 189.5, left unwrapped so that longitudes grow from left to right.
CornerTies CornersFromBounds(const Bounds &bounds, uint32_t width, uint32_t height) {
  // Centres of the first and last rows and columns, half a pixel inside;
  // the image runs east from WEST, past 180 where it must.
  const double span = host::EastwardSpan(bounds.west, bounds.east);
  const double rowStep = (bounds.north - bounds.south) / height;
  const double columnStep = span / width;
  const double top = bounds.north - rowStep / 2;
  const double bottom = bounds.south + rowStep / 2;
  const double left = bounds.west + columnStep / 2;
  const double right = bounds.west + span - columnStep / 2;
  const host::PixelPoint topLeft = host::PixelCentre(0, 0);
  const host::PixelPoint bottomRight = host::PixelCentre(width - 1, height - 1);
  // Same order as ParseCorners reads: top-left, bottom-left, top-right, bottom-right.
  return {host::CornerTie{topLeft, {top, left}},
          host::CornerTie{{topLeft.x, bottomRight.y}, {bottom, left}},
          host::CornerTie{{bottomRight.x, topLeft.y}, {top, right}},
          host::CornerTie{bottomRight, {bottom, right}}};
}

CornerTies ParseCorners(const std::string &text) {
  const std::vector<std::string_view> entries = Split(text, ';');
  if (entries.size() != 4) {
    throw std::invalid_argument(
        "--corners needs four corners COL,ROW,LAT,LON separated by ';' (top-left, bottom-left, "
        "top-right, bottom-right)");
  }
  CornerTies corners;
  for (size_t i = 0; i < 4; ++i) {
    // The position in the text alone decides which corner an entry is; CornerName(i) supplies the
    // name for messages.
    const std::string name = std::string("--corners: ") + host::CornerName(i);
    const std::vector<std::string_view> parts = Split(entries[i], ',');
    if (parts.size() != 4) throw std::invalid_argument(name + " needs COL,ROW,LAT,LON");
    const uint32_t column = Whole(parts[0], name + " COL");
    const uint32_t row = Whole(parts[1], name + " ROW");
    corners[i] =
        host::CornerTie{host::PixelCentre(column, row),
                        {Number(parts[2], name + " LAT"), Number(parts[3], name + " LON")}};
    CheckLatitude(corners[i].geo.latitude, name);
    CheckLongitude(corners[i].geo.longitude, name);
  }
  return corners;
}

// Undoes PixelCentre: 12.5 gives column 12. A double holds every 32-bit whole number and its half
// exactly, so the cast cannot land one too low.
uint32_t CornerColumn(const host::CornerTie &corner) {
  return static_cast<uint32_t>(corner.pixel.x - 0.5);
}
uint32_t CornerRow(const host::CornerTie &corner) {
  return static_cast<uint32_t>(corner.pixel.y - 0.5);
}

void CheckCornersInside(const CornerTies &corners, uint32_t width, uint32_t height) {
  for (size_t i = 0; i < 4; ++i) {
    // Positions count from 0, so a width of 100 allows columns 0 to 99. Being unsigned, they need
    // no lower test.
    if (CornerRow(corners[i]) >= height || CornerColumn(corners[i]) >= width) {
      throw std::invalid_argument(std::string("--corners: the ") + host::CornerName(i) +
                                  " pixel (column " + std::to_string(CornerColumn(corners[i])) +
                                  ", row " + std::to_string(CornerRow(corners[i])) +
                                  ") lies outside the " + std::to_string(width) + " x " +
                                  std::to_string(height) + " image");
    }
  }
}

void CheckCornerGeometry(const CornerTies &corners, host::CornerLongitudes longitudes) {
  // An empty string means the corners can be used.
  const std::string problem = host::CornerProblem(corners, longitudes);
  if (!problem.empty())
    throw std::invalid_argument("the image cannot be georeferenced: " + problem);
}

}  // namespace tilechart::tools
