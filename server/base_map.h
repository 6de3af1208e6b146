// The map under the charts: Natural Earth's land, lakes, coastlines and
// borders (Debian's marble-qt-data), drawn into Web Mercator tiles with
// cairo. Without the files the base map is plain sea, and says so.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/natural_earth.h"

namespace tilechart::server {

// Where marble-qt-data puts Natural Earth's 1:50 million layers.
inline constexpr const char *kNaturalEarthFolder = "/usr/share/marble/data/naturalearth";

class BaseMap {
 public:
  // Plain sea.
  BaseMap() = default;
  // The layers in `folder` (ne_50m_land, _lakes, _coastline and
  // _admin_0_boundary_lines_land .pn2). Throws BaseMapError naming the file
  // and the reason when one is missing or damaged.
  explicit BaseMap(const std::string &folder);

  // What the map is drawn from, for the page's attribution and the notes.
  const std::string &source() const noexcept { return source_; }

  // Draws tile (zoom, x, y) of the Web Mercator grid into `rgba`:
  // kMercatorTileSize x kMercatorTileSize pixels, red, green, blue and
  // alpha (all opaque), top row first. Safe from several threads at once.
  void Render(int zoom, uint32_t x, uint32_t y, uint8_t *rgba) const;

  // One shape in world coordinates (0 to 1 across and down), with its box.
  struct Shape {
    bool closed = false;
    std::vector<double> xy;  // x0, y0, x1, y1, ...
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
  };

 private:
  std::vector<Shape> land_;
  std::vector<Shape> lakes_;
  std::vector<Shape> coast_;
  std::vector<Shape> borders_;
  std::string source_ = "plain sea (no base map)";
};

// The base map from kNaturalEarthFolder, or plain sea when it cannot be
// read, with a line through `note` saying which.
BaseMap LoadBaseMap(const std::function<void(const std::string &)> &note);

}  // namespace tilechart::server
