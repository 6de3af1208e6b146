// Natural Earth's coastlines, land, lakes and borders as Debian's
// marble-qt-data ships them: Marble's packed polygon files (.pn2) under
// /usr/share/marble/data/naturalearth/.
//
// A file holds a version byte (1 or 2), the count of records (big-endian,
// 32 bits) and whether records carry a colour byte; then the records: each
// a line or a ring of "absolute" nodes (latitude and longitude as 16-bit
// counts of half arc-minutes) each followed by its count of "relative"
// nodes (8-bit steps from it). Version 2 also groups records into
// multi-geometries. Nothing else in the package reads these files but
// Marble itself (a Qt application), so the server reads them here.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tilechart::server {

class BaseMapError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LonLat {
  double longitude = 0;
  double latitude = 0;
};

// One line or ring of a file; `closed` for rings (the outer and inner
// boundaries of areas), not for lines.
struct NaturalEarthShape {
  bool closed = false;
  std::vector<LonLat> points;
};

// The shapes of one .pn2 file. Throws BaseMapError naming the file and the
// reason for a file that cannot be read, is cut short, or holds values off
// the globe. `maxBytes` bounds the file read.
std::vector<NaturalEarthShape> ReadNaturalEarth(const std::string &path,
                                                std::size_t maxBytes = std::size_t{64} << 20);

// The same from bytes already read; `name` is for messages.
std::vector<NaturalEarthShape> ParseNaturalEarth(const std::vector<uint8_t> &bytes,
                                                 const std::string &name);

}  // namespace tilechart::server
