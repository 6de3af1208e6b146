/*
 * Turns catalogue charts into layer records, then writes those as TileJSON or as WMTS
 * capabilities. The layer functions fill in a versioned tile URL template, the deepest zoom and
 * the bounds; both writers put the caller's origin in front of the template. The writers do not
 * filter, so callers must leave out layers whose id is empty. No state is kept between calls.
 */
#include "server/tile_documents.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "host/formatting.h"
#include "server/web_mercator.h"

namespace tilechart::server {

namespace {

// Mixes in one byte at a time with 64-bit wraparound, so the order of the text counts, and gives
// 16 hex digits. Without the cast to unsigned char, a negative char would be sign-extended and
// disturb the upper bits as well.
std::string Hash(const std::string &text) {
  uint64_t h = 1469598103934665603ull;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  char out[20];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// Falls back to the file name when the chart's primary text is empty.
std::string Title(const CatalogueChart &chart) {
  const std::string title = host::TextAsUtf8(host::FieldText(chart.info.primaryText));
  return title.empty() ? chart.fileName : title;
}

std::string Number(double value) {
  std::ostringstream out;
  // The stream's default of 6 digits would turn 559082264.0287178 into 5.59082e+08; with 15 it is
  // written as 559082264.028718.
  out.precision(15);
  out << value;
  return out.str();
}

std::string Replace(std::string text, const std::string &from, const std::string &to) {
  // The search resumes after the inserted text, so a `to` that contains `from` is not expanded
  // again. `from` must not be empty: it would match at every position and the loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The scale of zoom 0 in the well-known GoogleMapsCompatible scale set
// (0.28 mm pixels), halved at each zoom.
constexpr double kScaleAtZoom0 = 559082264.0287178;

}  // namespace

// Works on single characters, so the ampersands it writes are not escaped again. Bytes of 0x80 and
// above pass through unchanged, which keeps UTF-8 sequences whole; carriage returns are dropped
// with the other control characters.
std::string XmlEscape(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Control characters have no place in XML 1.0.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') out += c;
    }
  }
  return out;
}

std::string UrlSegment(const std::string &text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // The limit of 128 keeps out bytes that a locale may count as letters, so UTF-8 text is
    // encoded byte by byte: "é" becomes %C3%A9.
    if (std::isalnum(u) && u < 128) {
      out += c;
    } else if (c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", u);
      out += hex;
    }
  }
  return out;
}

std::string WorldVersion(const ChartList &charts, const std::string &baseMapSource) {
  std::string all = baseMapSource;
  // Pairs are joined in list order, so the same charts in another order give a different text to
  // hash.
  for (const auto &chart : charts) all += "|" + chart->id + "=" + chart->fingerprint;
  return Hash(all);
}

TileLayer WorldLayer(const ChartList &charts, const std::string &baseMapSource) {
  TileLayer layer;
  layer.id = "world";
  layer.title = "All charts";
  layer.abstract =
      "Every chart served, placed by its georeference, the most detailed on top, "
      "over " +
      baseMapSource + ".";
  layer.tiles = "/xyz/world/{z}/{x}/{y}.png?v=" + WorldVersion(charts, baseMapSource);
  layer.tileJson = "/xyz/world.json";
  // A floor, not a default: placed charts with native zooms 4 and 9 give 9, while 4 alone leaves
  // 6.
  layer.maxZoom = 6;
  for (const auto &chart : charts) {
    if (chart->placement) layer.maxZoom = std::max(layer.maxZoom, chart->placement->nativeZoom);
  }
  layer.attribution = baseMapSource;
  return layer;
}

// The id is set only after every check has passed, so an early return hands back the empty id that
// marks a chart without a place.
TileLayer ChartLayer(const CatalogueChart &chart) {
  TileLayer layer;
  if (!chart.placement || !chart.georeference) return layer;
  const std::optional<host::GeoBox> box = chart.georeference->NeatlineBox();
  if (!box) return layer;
  layer.id = chart.id;
  layer.title = Title(chart);
  layer.abstract = chart.fileName;
  layer.tiles = "/xyz/charts/" + UrlSegment(chart.id) + "/{z}/{x}/{y}.png?v=" + chart.fingerprint;
  layer.tileJson = "/xyz/charts/" + UrlSegment(chart.id) + ".json";
  layer.maxZoom = chart.placement->nativeZoom;
  layer.west = box->west;
  layer.east = box->east;
  // Latitudes are cut to the Mercator limit, where the tile grid ends: a north edge of 90 becomes
  // kMercatorMaxLatitude. Longitudes stay as they are, so west > east still reaches the writers.
  layer.south = std::max(box->south, -kMercatorMaxLatitude);
  layer.north = std::min(box->north, kMercatorMaxLatitude);
  layer.attribution = chart.fileName;
  return layer;
}

Json TileJsonOf(const TileLayer &layer, const std::string &origin) {
  double middleLongitude = (layer.west + layer.east) / 2;
  // Across the antimeridian the plain mean lies on the wrong side of the globe: west 170 and east
  // -160 give 5, which becomes 185 and wraps to -175.
  if (layer.west > layer.east) middleLongitude = std::remainder(middleLongitude + 180, 360.0);
  // The centre's zoom is 2, fitted into the layer's range: a layer that ends at zoom 1 gets 1.
  return Json{{"tilejson", "2.2.0"},
              {"name", layer.title},
              {"description", layer.abstract},
              {"attribution", layer.attribution},
              {"scheme", "xyz"},
              {"tiles", Json::array({origin + layer.tiles})},
              {"minzoom", layer.minZoom},
              {"maxzoom", layer.maxZoom},
              {"bounds", Json::array({layer.west, layer.south, layer.east, layer.north})},
              {"center", Json::array({middleLongitude, (layer.south + layer.north) / 2,
                                      std::min(layer.maxZoom, std::max(layer.minZoom, 2))})}};
}

std::string WmtsCapabilities(const std::vector<TileLayer> &layers, const std::string &origin) {
  std::ostringstream x;
  x << R"(<?xml version="1.0" encoding="UTF-8"?>
<Capabilities xmlns="http://www.opengis.net/wmts/1.0" xmlns:ows="http://www.opengis.net/ows/1.1" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:schemaLocation="http://www.opengis.net/wmts/1.0 http://schemas.opengis.net/wmts/1.0/wmtsGetCapabilities_response.xsd" version="1.0.0">
<ows:ServiceIdentification>
<ows:Title>tilechart charts</ows:Title>
<ows:ServiceType>OGC WMTS</ows:ServiceType>
<ows:ServiceTypeVersion>1.0.0</ows:ServiceTypeVersion>
</ows:ServiceIdentification>
<Contents>
)";
  // Layers with the same deepest zoom share one matrix set. The sets are gathered while the layers
  // are written, then written once each below.
  std::map<int, std::string> sets;  // by deepest zoom
  for (const TileLayer &layer : layers) {
    const std::string set = "WebMercatorQuad-0-" + std::to_string(layer.maxZoom);
    sets.emplace(layer.maxZoom, set);
    // The box needs its lower corner west of its upper one, so a layer across the antimeridian is
    // widened to -180 to 180.
    const bool across = layer.west > layer.east;
    // In the URL template the columns and rows only change names, as both schemes count rows from
    // the top. Escaping comes last, over the whole URL, and leaves the braces alone.
    x << "<Layer>\n<ows:Title>" << XmlEscape(layer.title) << "</ows:Title>\n<ows:Abstract>"
      << XmlEscape(layer.abstract) << "</ows:Abstract>\n<ows:WGS84BoundingBox>\n<ows:LowerCorner>"
      << Number(across ? -180 : layer.west) << " " << Number(layer.south)
      << "</ows:LowerCorner>\n<ows:UpperCorner>" << Number(across ? 180 : layer.east) << " "
      << Number(layer.north) << "</ows:UpperCorner>\n</ows:WGS84BoundingBox>\n<ows:Identifier>"
      << XmlEscape(layer.id)
      << "</ows:Identifier>\n<Style isDefault=\"true\"><ows:Identifier>default</ows:Identifier>"
         "</Style>\n<Format>image/png</Format>\n<TileMatrixSetLink><TileMatrixSet>"
      << set
      << "</TileMatrixSet></TileMatrixSetLink>\n<ResourceURL format=\"image/png\" "
         "resourceType=\"tile\" template=\""
      << XmlEscape(origin +
                   Replace(Replace(Replace(layer.tiles, "{z}", "{TileMatrix}"), "{x}", "{TileCol}"),
                           "{y}", "{TileRow}"))
      << "\"/>\n</Layer>\n";
  }
  for (const auto &[deepest, name] : sets) {
    x << "<TileMatrixSet>\n<ows:Identifier>" << name
      << "</ows:Identifier>\n<ows:SupportedCRS>urn:ogc:def:crs:EPSG::3857</ows:SupportedCRS>\n"
         "<WellKnownScaleSet>urn:ogc:def:wkss:OGC:1.0:GoogleMapsCompatible</WellKnownScaleSet>\n";
    for (int z = 0; z <= deepest; ++z) {
      // Tiles along each side, doubling with each zoom while the scale halves: zoom 3 has 8 x 8
      // tiles and a denominator of about 69885283.
      const long long across = 1LL << z;
      x << "<TileMatrix><ows:Identifier>" << z << "</ows:Identifier><ScaleDenominator>"
        << Number(kScaleAtZoom0 / static_cast<double>(across))
        << "</ScaleDenominator><TopLeftCorner>" << Number(-kMercatorHalfWidth) << " "
        << Number(kMercatorHalfWidth) << "</TopLeftCorner><TileWidth>" << kMercatorTileSize
        << "</TileWidth><TileHeight>" << kMercatorTileSize << "</TileHeight><MatrixWidth>" << across
        << "</MatrixWidth><MatrixHeight>" << across << "</MatrixHeight></TileMatrix>\n";
    }
    x << "</TileMatrixSet>\n";
  }
  x << "</Contents>\n<ServiceMetadataURL xlink:href=\""
    << XmlEscape(origin + "/wmts/1.0.0/WMTSCapabilities.xml") << "\"/>\n</Capabilities>\n";
  return x.str();
}

}  // namespace tilechart::server
