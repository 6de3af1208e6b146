/*
 * Loads four layers of shapes once, then draws any tile from them on demand. Load turns longitude
 * and latitude into fractions of the world and keeps a box round each shape. For a tile, TileFrame
 * uses the box to pass over shapes that cannot show and turns the others into tile pixels, which
 * are clipped just outside the tile before cairo gets them. The painting order matters: sea, land,
 * lakes in the sea's colour, borders, then coasts on top. Each Render call makes its own surface
 * and context and only reads the layers, which is what lets threads draw side by side.
 */
#include "server/base_map.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "server/web_mercator.h"

namespace tilechart::server {

namespace {

// Colours in 8-bit steps, so cairo gives exactly these bytes.
struct Rgb {
  double r, g, b;
};
constexpr Rgb Bytes(int r, int g, int b) { return Rgb{r / 255.0, g / 255.0, b / 255.0}; }
constexpr Rgb kSea = Bytes(198, 219, 230);
constexpr Rgb kLand = Bytes(239, 235, 220);
constexpr Rgb kCoast = Bytes(114, 143, 158);
constexpr Rgb kBorder = Bytes(176, 154, 176);

// Shapes in world coordinates. Longitudes are not wrapped: Natural Earth
// cuts its shapes at the 180th meridian, and 180 must stay the world's
// east edge (x = 1), not come back as its west edge.
std::vector<BaseMap::Shape> Load(const std::string &folder, const char *name) {
  std::vector<BaseMap::Shape> out;
  for (const NaturalEarthShape &shape : ReadNaturalEarth(folder + "/" + name)) {
    // StrokeShapes counts n - 1 segments in unsigned arithmetic, so an empty shape must not get
    // through; a lone point has nothing to draw either.
    if (shape.points.size() < 2) continue;
    BaseMap::Shape s;
    s.closed = shape.closed;
    s.xy.reserve(shape.points.size() * 2);
    // The box starts inside out, beyond the 0 to 1 world, so the first point replaces all four
    // values.
    s.minX = s.minY = 2;
    s.maxX = s.maxY = -1;
    for (const LonLat &p : shape.points) {
      // Longitude -180 gives 0, 0 gives 0.5 and 180 gives 1.
      const double x = (p.longitude + 180) / 360;
      const double y = WorldYOfLatitude(p.latitude);
      s.xy.push_back(x);
      s.xy.push_back(y);
      s.minX = std::min(s.minX, x);
      s.maxX = std::max(s.maxX, x);
      s.minY = std::min(s.minY, y);
      s.maxY = std::max(s.maxY, y);
    }
    out.push_back(std::move(s));
  }
  return out;
}

struct Point {
  double x, y;
};

// Sutherland-Hodgman: the ring cut to the box [lo, hi]^2 (tile pixels).
// Cairo works in 24.8 fixed point, so points far outside the tile at deep
// zoom must never reach it.
std::vector<Point> ClipRing(std::vector<Point> ring, double lo, double hi) {
  // Each pass cuts the ring by one edge (left, right, top, bottom) and hands the result to the
  // next.
  for (int edge = 0; edge < 4 && !ring.empty(); ++edge) {
    const auto inside = [&](const Point &p) {
      switch (edge) {
        case 0:
          return p.x >= lo;
        case 1:
          return p.x <= hi;
        case 2:
          return p.y >= lo;
        default:
          return p.y <= hi;
      }
    };
    // Called only when a and b lie on opposite sides of the edge, so the divisor is not zero. From
    // x = -8 to x = 4 with lo = -4, t is 4 / 12 and the new x is -4.
    const auto cross = [&](const Point &a, const Point &b) {
      const double limit = (edge == 0 || edge == 2) ? lo : hi;
      const double t = edge < 2 ? (limit - a.x) / (b.x - a.x) : (limit - a.y) / (b.y - a.y);
      return Point{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
    };
    std::vector<Point> next;
    next.reserve(ring.size() + 4);
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const Point &a = ring[i];
      const Point &b = ring[(i + 1) % ring.size()];
      const bool ia = inside(a);
      const bool ib = inside(b);
      if (ia) next.push_back(a);
      if (ia != ib) next.push_back(cross(a, b));
    }
    ring = std::move(next);
  }
  return ring;
}

// Liang-Barsky: the part of segment a-b inside the box, if any.
bool ClipSegment(Point &a, Point &b, double lo, double hi) {
  double t0 = 0;
  double t1 = 1;
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  // The sign of p tells whether the segment runs into the box across that edge (negative) or out
  // of it (positive); q is the distance of a from the edge, negative when a is outside.
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - lo, hi - a.x, a.y - lo, hi - a.y};
  for (int i = 0; i < 4; ++i) {
    // Parallel to this edge: the segment is wholly on one side, and dividing would be by zero.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    // From x = -10 to x = 10 with lo = -4, p is -20 and q is -6, so the segment enters at t = 0.3,
    // which is x = -4.
    const double t = q[i] / p[i];
    if (p[i] < 0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
    if (t0 > t1) return false;
  }
  // Both ends are worked out from the old a, so a is overwritten last. With t0 = 0 it keeps its
  // exact value, which StrokeShapes counts on to see an unbroken line.
  const Point start{a.x + t0 * dx, a.y + t0 * dy};
  b = Point{a.x + t1 * dx, a.y + t1 * dy};
  a = start;
  return true;
}

struct TileFrame {
  double scale;  // tile pixels per world unit
  double left;   // the tile's west edge, in world units
  double top;
  double margin;  // in world units: a few pixels round the tile
  // Compares boxes only, so a shape may pass and still be clipped to nothing. The margin must not
  // be narrower than the clipping box, or lines near the tile's edge would go missing.
  bool Touches(const BaseMap::Shape &s) const {
    const double right = left + kMercatorTileSize / scale;
    const double bottom = top + kMercatorTileSize / scale;
    return s.maxX >= left - margin && s.minX <= right + margin && s.maxY >= top - margin &&
           s.minY <= bottom + margin;
  }
  Point At(const BaseMap::Shape &s, std::size_t i) const {
    // At zoom 1 the tile with x = 1 has left = 0.5, so a point at 0.75 lands halfway across it.
    return Point{(s.xy[2 * i] - left) * scale, (s.xy[2 * i + 1] - top) * scale};
  }
};

// The clipping box is 4 pixels larger than the tile on each side, so the straight edges that
// ClipRing adds and the cut ends of lines fall out of sight.
constexpr double kLo = -4;
constexpr double kHi = kMercatorTileSize + 4.0;

void FillShapes(cairo_t *cr, const std::vector<BaseMap::Shape> &shapes, const TileFrame &frame,
                Rgb colour) {
  bool any = false;
  for (const BaseMap::Shape &s : shapes) {
    if (!s.closed || !frame.Touches(s)) continue;
    // The rings all go into one path before the single fill, so the even-odd rule sees a hole
    // together with the outline round it.
    std::vector<Point> ring(s.xy.size() / 2);
    for (std::size_t i = 0; i < ring.size(); ++i) ring[i] = frame.At(s, i);
    ring = ClipRing(std::move(ring), kLo, kHi);
    if (ring.size() < 3) continue;
    cairo_move_to(cr, ring[0].x, ring[0].y);
    for (std::size_t i = 1; i < ring.size(); ++i) cairo_line_to(cr, ring[i].x, ring[i].y);
    cairo_close_path(cr);
    any = true;
  }
  if (!any) return;
  // Holes are the inner boundaries of the same layer: even-odd fills them.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
  cairo_fill(cr);
}

void StrokeShapes(cairo_t *cr, const std::vector<BaseMap::Shape> &shapes, const TileFrame &frame,
                  Rgb colour, double width) {
  bool any = false;
  for (const BaseMap::Shape &s : shapes) {
    if (!frame.Touches(s)) continue;
    const std::size_t n = s.xy.size() / 2;
    const std::size_t segments = s.closed ? n : n - 1;
    bool open = false;
    // Clipped segment by segment, not with ClipRing, which would add lines along the box that are
    // no part of the coast.
    for (std::size_t i = 0; i < segments; ++i) {
      Point a = frame.At(s, i);
      Point b = frame.At(s, (i + 1) % n);
      const Point original = a;
      if (!ClipSegment(a, b, kLo, kHi)) {
        open = false;
        continue;
      }
      // Starts a new line when the last segment was dropped or this one enters the box midway.
      // Otherwise the line goes on, so cairo rounds the join.
      if (!open || a.x != original.x || a.y != original.y) cairo_move_to(cr, a.x, a.y);
      cairo_line_to(cr, b.x, b.y);
      open = true;
      any = true;
    }
  }
  if (!any) return;
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
  cairo_set_line_width(cr, width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

}  // namespace

BaseMap::BaseMap(const std::string &folder)
    : land_(Load(folder, "ne_50m_land.pn2")),
      lakes_(Load(folder, "ne_50m_lakes.pn2")),
      coast_(Load(folder, "ne_50m_coastline.pn2")),
      borders_(Load(folder, "ne_50m_admin_0_boundary_lines_land.pn2")),
      source_("Natural Earth 1:50m (marble-qt-data)") {}

BaseMap LoadBaseMap(const std::function<void(const std::string &)> &note) {
  try {
    BaseMap map(kNaturalEarthFolder);
    note("base map: " + map.source());
    return map;
  } catch (const BaseMapError &e) {
    note(std::string("no base map, the world map shows plain sea (install marble-qt-data): ") +
         e.what());
    return BaseMap();
  }
}

void BaseMap::Render(int zoom, uint32_t x, uint32_t y, uint8_t *rgba) const {
  constexpr int n = kMercatorTileSize;
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, n, n), cairo_surface_destroy);
  // Given a surface in error, cairo_create returns a context in error, not null, so the one status
  // check covers both. The context is declared second and so destroyed first.
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()),
                                                             cairo_destroy);
  cairo_t *cr = context.get();
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) throw BaseMapError("cairo cannot draw a tile");
  cairo_set_source_rgb(cr, kSea.r, kSea.g, kSea.b);
  cairo_paint(cr);
  // Zoom 3 has 8 tiles across, so the tile with x = 5 starts at 0.625 of the world.
  const double across = static_cast<double>(int64_t{1} << zoom);
  TileFrame frame{across * n, x / across, y / across, 0};
  frame.margin = 8 / frame.scale;
  FillShapes(cr, land_, frame, kLand);
  FillShapes(cr, lakes_, frame, kSea);
  StrokeShapes(cr, borders_, frame, kBorder, zoom < 3 ? 0.6 : 1.0);
  StrokeShapes(cr, coast_, frame, kCoast, zoom < 3 ? 0.6 : 1.0);
  // Cairo may still hold drawing back; the flush must come before the pixels are read directly.
  cairo_surface_flush(surface.get());
  const unsigned char *data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int row = 0; row < n; ++row) {
    const unsigned char *in = data + static_cast<std::size_t>(row) * stride;
    uint8_t *out = rgba + static_cast<std::size_t>(row) * n * 4;
    for (int col = 0; col < n; ++col) {
      uint32_t pixel;
      // An RGB24 pixel is a 32-bit number in the machine's byte order with red in bits 16 to 23,
      // so shifts work on any machine. Its top byte is unused, so alpha is set by hand.
      std::memcpy(&pixel, in + col * 4, 4);
      out[col * 4 + 0] = static_cast<uint8_t>(pixel >> 16);
      out[col * 4 + 1] = static_cast<uint8_t>(pixel >> 8);
      out[col * 4 + 2] = static_cast<uint8_t>(pixel);
      out[col * 4 + 3] = 255;
    }
  }
}

}  // namespace tilechart::server
