// The documents that tell map clients where the Web Mercator tiles are:
// TileJSON (2.2.0) for each layer and an OGC WMTS 1.0.0 capabilities
// document (RESTful) listing them all. No HTTP here: the routes hand in the
// server's address as the request named it.
#pragma once

#include <string>
#include <vector>

#include "server/catalogue.h"

namespace tilechart::server {

struct TileLayer {
  std::string id;     // "world", or a chart's id
  std::string title;  // for people
  std::string abstract;
  // Root-relative tile URL with {z}, {x} and {y}, and its version query
  // ("/xyz/world/{z}/{x}/{y}.png?v=...").
  std::string tiles;
  std::string tileJson;  // root-relative URL of the layer's TileJSON
  int minZoom = 0;
  int maxZoom = 0;
  // Degrees; west > east for a layer across the antimeridian.
  double west = -180;
  double south = -85.0511287798;
  double east = 180;
  double north = 85.0511287798;
  std::string attribution;
};

// The world map's layer, and one chart's (nullopt-like: a layer with an
// empty id for a chart that has no place on the map).
TileLayer WorldLayer(const ChartList &charts, const std::string &baseMapSource);
TileLayer ChartLayer(const CatalogueChart &chart);

// What changes whenever any chart on the map does or the base map does:
// the world tiles' version.
std::string WorldVersion(const ChartList &charts, const std::string &baseMapSource);

// `origin` is "http://HOST:PORT" as the client reached the server.
Json TileJsonOf(const TileLayer &layer, const std::string &origin);
std::string WmtsCapabilities(const std::vector<TileLayer> &layers, const std::string &origin);

// Text made safe for XML character data and attribute values.
std::string XmlEscape(const std::string &text);
// Text made safe in a URL path segment (percent-encoding all but
// unreserved characters).
std::string UrlSegment(const std::string &text);

}  // namespace tilechart::server
