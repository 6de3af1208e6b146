#include "server/http_api.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "host/error.h"
#include "host/formatting.h"
#include "server/page_assets.h"
#include "server/tile_documents.h"
#include "server/web_mercator.h"

#ifndef TILECHART_LEAFLET_DIR
#define TILECHART_LEAFLET_DIR "/usr/share/javascript/leaflet"
#endif

namespace tilechart::server {

namespace {

constexpr const char *kJson = "application/json";
// Tiles and Leaflet's files do not change while the server runs (a tile's
// ETag changes with its chart file): the browser keeps them a day.
constexpr const char *kKeep = "public, max-age=86400";

// What a route answers with when the request is wrong: 404 (kNotFound) for
// what does not exist, 400 (kUsage) otherwise.
struct Refusal : host::Error {
  Refusal(int httpStatus, const std::string &sentence)
      : Error(httpStatus == 404 ? host::ErrorKind::kNotFound : host::ErrorKind::kUsage, sentence),
        status(httpStatus) {}
  int status;
};

void SendJson(httplib::Response &res, int status, const Json &body) {
  res.status = status;
  res.set_header("Cache-Control", "no-cache");
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), kJson);
}

void SendError(httplib::Response &res, int status, const std::string &message) {
  SendJson(res, status, Json{{"error", message}});
}

// A piece of the URL quoted in a message, cut short and kept printable.
std::string Quote(const std::string &text) {
  std::string out;
  for (char c : text.substr(0, 48)) {
    const auto u = static_cast<unsigned char>(c);
    out += (u >= 0x20 && u < 0x7F) ? c : '?';
  }
  if (text.size() > 48) out += "...";
  return "'" + out + "'";
}

// A whole non-negative decimal number, or a refusal naming `what`.
int64_t ParseCount(const std::string &text, const char *what) {
  int64_t value = -1;
  const char *end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || text.size() > 12 || error != std::errc() || stop != end || text[0] == '-') {
    throw Refusal{400, std::string(what) + " must be a whole number, not " + Quote(text)};
  }
  return value;
}

// The chart, held for the request: a rescan may drop it from the list
// meanwhile.
std::shared_ptr<const CatalogueChart> FindChart(const ApiParts &parts, const std::string &id) {
  std::shared_ptr<const CatalogueChart> chart = parts.catalogue.Find(id);
  if (chart == nullptr) throw Refusal{404, "no chart has the id " + Quote(id)};
  return chart;
}

host::PaletteChoice ParsePalette(const std::string &text) {
  const std::optional<host::PaletteChoice> choice = host::ParsePaletteChoice(text);
  if (!choice) throw Refusal{400, "the palette must be tile, alt or gray, not " + Quote(text)};
  return *choice;
}

std::string TileUrl(const CatalogueChart &chart) {
  return "/api/charts/" + chart.id + "/tiles/{palette}/{z}/{x}/{y}.png";
}

std::string Text(const char (&field)[SDK_TEXT_FIELD_SIZE]) {
  return host::TextAsUtf8(host::FieldText(field));
}

Json Summary(const CatalogueChart &chart) {
  const ChartInfo &info = chart.info;
  const std::string title = Text(info.primaryText);
  const TileLayer layer = ChartLayer(chart);
  Json mercator = nullptr;
  if (!layer.id.empty()) {
    mercator = Json{{"tiles", layer.tiles},
                    {"tileJson", layer.tileJson},
                    {"nativeZoom", layer.maxZoom},
                    {"pixelMetres", chart.placement->pixelMetres}};
  }
  return Json{
      {"id", chart.id},
      {"file", chart.fileName},
      // An untitled chart goes by its file's name.
      {"title", title.empty() ? chart.fileName : title},
      {"untitled", title.empty()},
      {"subtitle", Text(info.secondaryText)},
      {"scaleDenominator", info.scaleDenominator},
      {"width", info.imageWidth},
      {"height", info.imageHeight},
      {"view",
       {{"tileSize", kViewTileSize},
        {"maxZoom", chart.zoom.maxZoom()},
        {"tiles", TileUrl(chart)},
        {"version", chart.fingerprint}}},
      {"page", "/chart/" + chart.id},
      {"thumbnail", "/api/charts/" + chart.id + "/thumbnail.png"},
      {"damagedTilesSeen", chart.Damage().size()},
      {"xyz", mercator},
      {"description", chart.description},
  };
}

// Serves a view tile, or 304 when the browser holds this very one.
void SendTile(const ApiParts &parts, const httplib::Request &req, httplib::Response &res,
              const CatalogueChart &chart, host::PaletteChoice palette, int64_t zoom, int64_t x,
              int64_t y) {
  if (!chart.zoom.Contains(zoom, x, y)) {
    throw Refusal{404, "no tile " + std::to_string(zoom) + "/" + std::to_string(x) + "/" +
                           std::to_string(y) + " on chart " + Quote(chart.id) +
                           ": zoom runs from 0 to " + std::to_string(chart.zoom.maxZoom()) +
                           " and x, y from 0 to the tiles across and down at that zoom"};
  }
  const std::string etag = "\"" + chart.fingerprint + "-" + host::PaletteChoiceName(palette) + "-" +
                           std::to_string(zoom) + "-" + std::to_string(x) + "-" +
                           std::to_string(y) + "\"";
  res.set_header("ETag", etag);
  res.set_header("Cache-Control", kKeep);
  if (req.get_header_value("If-None-Match") == etag) {
    res.status = 304;
    return;
  }
  const std::shared_ptr<const ViewPng> png =
      parts.pool
          .Run([&] {
            return parts.tiles.Png(chart, palette, static_cast<int>(zoom), static_cast<uint32_t>(x),
                                   static_cast<uint32_t>(y));
          })
          .get();
  if (!png->damaged.empty()) {
    std::string list;
    for (int32_t number : png->damaged) {
      list += (list.empty() ? "" : ",") + std::to_string(number);
    }
    if (png->moreDamaged) list += ",...";
    res.set_header("X-Damaged-Tiles", list);
  }
  res.status = 200;
  res.set_content(reinterpret_cast<const char *>(png->png.data()), png->png.size(), "image/png");
}

// A finite decimal number of at most 40 characters, or a refusal.
double ParseNumber(const std::string &text, const char *what) {
  char *end = nullptr;
  errno = 0;
  const double value = text.size() <= 40 ? std::strtod(text.c_str(), &end) : 0.0;
  if (text.empty() || text.size() > 40 || end != text.c_str() + text.size() || errno != 0 ||
      !std::isfinite(value) || std::isspace(static_cast<unsigned char>(text[0]))) {
    throw Refusal{400, std::string(what) + " must be a decimal number, not " + Quote(text)};
  }
  return value;
}

Json TileJson(const std::optional<host::TileAddress> &tile) {
  if (!tile) return nullptr;
  return Json{{"column", tile->column},
              {"row", tile->row},
              {"number", tile->number},
              {"x", tile->x},
              {"y", tile->y}};
}

// Pixel -> latitude/longitude (?x=&y=, continuous pixel coordinates: the
// centre of pixel (c, r) is c + 0.5, r + 0.5) or latitude/longitude ->
// pixel (?lat=&lon=), with where the point lies: in the image, inside the
// neatline, in which tile.
Json Locate(const ApiParts &parts, const CatalogueChart &chart, const httplib::Request &req) {
  if (!chart.georeference) {
    throw Refusal{404, "chart " + Quote(chart.id) +
                           " has no georeference: " + chart.georeferenceProblem.substr(0, 160)};
  }
  const host::Georeference &georeference = *chart.georeference;
  const bool byPixel = req.has_param("x") || req.has_param("y");
  const bool byPlace = req.has_param("lat") || req.has_param("lon");
  if (byPixel == byPlace || (byPixel && !(req.has_param("x") && req.has_param("y"))) ||
      (byPlace && !(req.has_param("lat") && req.has_param("lon")))) {
    throw Refusal{400, "locate needs either x and y (pixels) or lat and lon (degrees)"};
  }
  host::PixelPoint pixel;
  host::GeoPoint place;
  std::string why;
  if (byPixel) {
    pixel = {ParseNumber(req.get_param_value("x"), "x"),
             ParseNumber(req.get_param_value("y"), "y")};
    const std::optional<host::GeoPoint> found = georeference.ToGeo(pixel, &why);
    if (!found)
      throw Refusal{400, "pixel " + Quote(req.get_param_value("x")) + ", " +
                             Quote(req.get_param_value("y")) + " has no place: " + why};
    place = *found;
  } else {
    place = {ParseNumber(req.get_param_value("lat"), "lat"),
             ParseNumber(req.get_param_value("lon"), "lon")};
    if (std::fabs(place.latitude) > 90) {
      throw Refusal{400, "lat must lie between -90 and 90"};
    }
    const std::optional<host::PixelPoint> found = georeference.ToPixel(place, &why);
    if (!found) throw Refusal{400, "the place has no pixel on this chart: " + why};
    pixel = *found;
  }
  const host::Chart *module = chart.chart;
  const std::optional<host::TileAddress> tile =
      parts.moduleThread.Run([&] { return host::TileAddressOf(*module, pixel); }).get();
  const bool inImage = georeference.InsideImage(pixel);
  Json out{{"latitude", place.latitude},
           {"longitude", place.longitude},
           {"latitudeDms", host::Dms(place.latitude, 'N', 'S')},
           {"longitudeDms", host::Dms(place.longitude, 'E', 'W')},
           {"x", pixel.x},
           {"y", pixel.y},
           {"onChart", inImage},
           {"insideNeatline", georeference.InsideNeatline(pixel)},
           {"tile", TileJson(tile)}};
  if (inImage) {
    const int zoom = chart.zoom.maxZoom();
    out["view"] = Json{{"zoom", zoom},
                       {"x", static_cast<uint64_t>(pixel.x) / kViewTileSize},
                       {"y", static_cast<uint64_t>(pixel.y) / kViewTileSize}};
  }
  return out;
}

Json DamageJson(const CatalogueChart &chart) {
  Json tiles = Json::array();
  for (const DamagedTile &tile : chart.Damage()) {
    tiles.push_back(Json{{"number", tile.number},
                         {"column", tile.column},
                         {"row", tile.row},
                         {"step", tile.step},
                         {"message", tile.message}});
  }
  return Json{{"chart", chart.id}, {"damagedTiles", tiles}};
}

// Leaflet's files from Debian's libjs-leaflet, by a fixed list of names:
// nothing else under its folder, or anywhere, is reachable.
class LeafletFiles {
 public:
  std::optional<std::string> Get(const std::string &name) {
    static const std::map<std::string, std::string> kFiles = {
        {"leaflet.js", "leaflet.js"},
        {"leaflet.css", "leaflet.css"},
        {"images/layers.png", "images/layers.png"},
        {"images/layers-2x.png", "images/layers-2x.png"},
        {"images/marker-icon.png", "images/marker-icon.png"},
        {"images/marker-icon-2x.png", "images/marker-icon-2x.png"},
        {"images/marker-shadow.png", "images/marker-shadow.png"}};
    const auto known = kFiles.find(name);
    if (known == kFiles.end()) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    auto held = loaded_.find(name);
    if (held != loaded_.end()) return held->second;
    std::ifstream in(std::string(TILECHART_LEAFLET_DIR) + "/" + known->second, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream body;
    body << in.rdbuf();
    return loaded_.emplace(name, body.str()).first->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> loaded_;
};

const char *ContentType(const std::string &name) {
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  return "image/png";
}

void SendAsset(httplib::Response &res, const std::string &name) {
  const PageAsset *asset = FindPageAsset(name);
  if (asset == nullptr) throw Refusal{404, "no page file " + Quote(name)};
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_content(std::string(asset->body), std::string(asset->type));
}

// "http://HOST" as the client named the server, for the documents that
// give map clients whole URLs. A Host header of anything but a host name
// or address and a port is refused rather than written into them.
std::string Origin(const httplib::Request &req) {
  const std::string host = req.get_header_value("Host");
  const bool plain =
      !host.empty() && host.size() <= 255 && std::all_of(host.begin(), host.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 128 && std::isalnum(u)) || c == '.' || c == '-' || c == ':' || c == '[' ||
               c == ']';
      });
  if (!plain) throw Refusal{400, "the Host header must name the server (a host and a port)"};
  return "http://" + host;
}

TileLayer MercatorLayer(const CatalogueChart &chart) {
  TileLayer layer = ChartLayer(chart);
  if (layer.id.empty()) {
    throw Refusal{404, "chart " + Quote(chart.id) + " has no place on the world map: " +
                           (chart.georeference ? "its neatline lies beyond Web Mercator's latitudes"
                                               : chart.georeferenceProblem.substr(0, 160))};
  }
  return layer;
}

std::vector<TileLayer> AllLayers(const ApiParts &parts) {
  const ChartList list = parts.catalogue.charts();
  std::vector<TileLayer> layers{WorldLayer(list, parts.baseMap.source())};
  for (const auto &chart : list) {
    TileLayer layer = ChartLayer(*chart);
    if (!layer.id.empty()) layers.push_back(std::move(layer));
  }
  return layers;
}

// A Web Mercator tile of the world map (`chart` null) or of one chart, at
// the URL's last three parts. A URL whose ?v= names the version now is
// kept by clients for good (a remade chart gets another version, so
// another URL); without it, or with an old one, the client asks again
// each time, and the ETag answers 304 while nothing changed.
void SendMercatorTile(const ApiParts &parts, const httplib::Request &req, httplib::Response &res,
                      const std::shared_ptr<const CatalogueChart> &chart) {
  const std::size_t first = chart ? 2 : 1;
  const int64_t zoom = ParseCount(req.matches[first], "the zoom");
  const int64_t x = ParseCount(req.matches[first + 1], "x");
  const int64_t y = ParseCount(req.matches[first + 2], "y");
  if (!MercatorTileExists(zoom, x, y)) {
    throw Refusal{404, "no tile " + std::to_string(zoom) + "/" + std::to_string(x) + "/" +
                           std::to_string(y) + ": zoom runs from 0 to " +
                           std::to_string(kMercatorMaxZoom) +
                           " and x, y from 0 to 2 to the power of the zoom, less one"};
  }
  host::PaletteChoice palette = host::PaletteChoice::kTile;
  if (chart && req.has_param("palette")) palette = ParsePalette(req.get_param_value("palette"));
  const ChartList list = chart ? ChartList{} : parts.catalogue.charts();
  if (chart) MercatorLayer(*chart);
  const std::string version =
      chart ? chart->fingerprint : WorldVersion(list, parts.baseMap.source());
  const std::string etag = "\"" + version + "-" + host::PaletteChoiceName(palette) + "-" +
                           std::to_string(zoom) + "-" + std::to_string(x) + "-" +
                           std::to_string(y) + "\"";
  res.set_header("ETag", etag);
  res.set_header("Cache-Control", req.get_param_value("v") == version
                                      ? "public, max-age=31536000, immutable"
                                      : "no-cache");
  if (req.get_header_value("If-None-Match") == etag) {
    res.status = 304;
    return;
  }
  // The world tiles of this set of charts, whatever became of the list
  // since it was read, are cached under its version.
  const auto generation = static_cast<uint32_t>(std::hash<std::string>{}(version));
  const std::shared_ptr<const ViewPng> png =
      parts.pool
          .Run([&] {
            const auto z = static_cast<int>(zoom);
            const auto tx = static_cast<uint32_t>(x);
            const auto ty = static_cast<uint32_t>(y);
            if (chart) return parts.world.Chart(*chart, palette, z, tx, ty);
            std::vector<const CatalogueChart *> charts;
            for (const auto &c : list) charts.push_back(c.get());
            return parts.world.World(charts, generation, z, tx, ty);
          })
          .get();
  res.status = 200;
  res.set_content(reinterpret_cast<const char *>(png->png.data()), png->png.size(), "image/png");
}

// Runs a route, turning refusals and failures into JSON messages.
template <class Route>
httplib::Server::Handler Guarded(Route route) {
  return [route](const httplib::Request &req, httplib::Response &res) {
    try {
      route(req, res);
    } catch (const Refusal &refusal) {
      SendError(res, refusal.status, refusal.what());
    } catch (const std::bad_alloc &) {
      SendError(res, 503, "out of memory");
    } catch (const std::exception &e) {
      SendError(res, 500, e.what());
    }
  };
}

}  // namespace

void AddRoutes(httplib::Server &server, const ApiParts &parts) {
  auto leaflet = std::make_shared<LeafletFiles>();

  server.Get("/", Guarded([](const httplib::Request &, httplib::Response &res) {
               SendAsset(res, "world.html");
             }));
  server.Get("/catalogue", Guarded([](const httplib::Request &, httplib::Response &res) {
               SendAsset(res, "catalogue.html");
             }));
  server.Get(R"(/chart/([^/]+))",
             Guarded([parts](const httplib::Request &req, httplib::Response &res) {
               FindChart(parts, req.matches[1]);
               SendAsset(res, "chart.html");
             }));
  // The pages have no icon: say so without an error.
  server.Get("/favicon.ico", [](const httplib::Request &, httplib::Response &res) {
    res.status = 204;
    res.set_header("Cache-Control", kKeep);
  });
  server.Get(R"(/page/([^/]+))", Guarded([](const httplib::Request &req, httplib::Response &res) {
               SendAsset(res, req.matches[1]);
             }));
  server.Get(R"(/leaflet/(.+))",
             Guarded([leaflet](const httplib::Request &req, httplib::Response &res) {
               const std::string name = req.matches[1];
               const std::optional<std::string> body = leaflet->Get(name);
               if (!body) {
                 throw Refusal{404, "no Leaflet file " + Quote(name) +
                                        " (Leaflet comes from Debian's libjs-leaflet)"};
               }
               res.set_header("Cache-Control", kKeep);
               res.set_content(*body, ContentType(name));
             }));

  server.Get("/api/charts", Guarded([parts](const httplib::Request &, httplib::Response &res) {
               const ChartList list = parts.catalogue.charts();
               Json charts = Json::array();
               for (const auto &chart : list) charts.push_back(Summary(*chart));
               const TileLayer world = WorldLayer(list, parts.baseMap.source());
               SendJson(res, 200,
                        Json{{"charts", charts},
                             {"generation", parts.catalogue.generation()},
                             {"changes", parts.catalogue.RecentChanges()},
                             {"world",
                              {{"tiles", world.tiles},
                               {"tileJson", world.tileJson},
                               {"maxZoom", world.maxZoom},
                               {"baseMap", parts.baseMap.source()}}}});
             }));
  server.Get(R"(/api/charts/([^/]+))",
             Guarded([parts](const httplib::Request &req, httplib::Response &res) {
               SendJson(res, 200, Summary(*FindChart(parts, req.matches[1])));
             }));
  server.Get(R"(/api/charts/([^/]+)/tiles/([^/]+)/([^/]+)/([^/]+)/([^/]+)\.png)",
             Guarded([parts](const httplib::Request &req, httplib::Response &res) {
               const auto chart = FindChart(parts, req.matches[1]);
               const host::PaletteChoice palette = ParsePalette(req.matches[2]);
               const int64_t zoom = ParseCount(req.matches[3], "the zoom");
               const int64_t x = ParseCount(req.matches[4], "x");
               const int64_t y = ParseCount(req.matches[5], "y");
               SendTile(parts, req, res, *chart, palette, zoom, x, y);
             }));
  server.Get(R"(/api/charts/([^/]+)/thumbnail\.png)",
             Guarded([parts](const httplib::Request &req, httplib::Response &res) {
               const auto chart = FindChart(parts, req.matches[1]);
               SendTile(parts, req, res, *chart, host::PaletteChoice::kTile, 0, 0, 0);
             }));
  server.Get(R"(/api/charts/([^/]+)/locate)",
             Guarded([parts](const httplib::Request &req, httplib::Response &res) {
               SendJson(res, 200, Locate(parts, *FindChart(parts, req.matches[1]), req));
             }));
  server.Get(R"(/api/charts/([^/]+)/damage)",
             Guarded([parts](const httplib::Request &req, httplib::Response &res) {
               SendJson(res, 200, DamageJson(*FindChart(parts, req.matches[1])));
             }));
  // Web Mercator tiles and the documents that list them.
  server.Get(R"(/xyz/world/([^/]+)/([^/]+)/([^/]+)\.png)",
             Guarded([parts](const httplib::Request &req, httplib::Response &res) {
               SendMercatorTile(parts, req, res, nullptr);
             }));
  server.Get(R"(/xyz/charts/([^/]+)/([^/]+)/([^/]+)/([^/]+)\.png)",
             Guarded([parts](const httplib::Request &req, httplib::Response &res) {
               SendMercatorTile(parts, req, res, FindChart(parts, req.matches[1]));
             }));
  server.Get(
      "/xyz/world.json", Guarded([parts](const httplib::Request &req, httplib::Response &res) {
        SendJson(
            res, 200,
            TileJsonOf(WorldLayer(parts.catalogue.charts(), parts.baseMap.source()), Origin(req)));
      }));
  server.Get(R"(/xyz/charts/([^/]+)\.json)",
             Guarded([parts](const httplib::Request &req, httplib::Response &res) {
               SendJson(res, 200,
                        TileJsonOf(MercatorLayer(*FindChart(parts, req.matches[1])), Origin(req)));
             }));
  server.Get("/wmts/1.0.0/WMTSCapabilities.xml",
             Guarded([parts](const httplib::Request &req, httplib::Response &res) {
               res.set_header("Cache-Control", "no-cache");
               res.set_content(WmtsCapabilities(AllLayers(parts), Origin(req)),
                               "application/xml; charset=utf-8");
             }));

  server.Get("/api/status", Guarded([parts](const httplib::Request &, httplib::Response &res) {
               const CacheStatistics cache = parts.cache.Statistics();
               SendJson(res, 200,
                        Json{{"charts", parts.catalogue.charts().size()},
                             {"generation", parts.catalogue.generation()},
                             {"poolThreads", parts.pool.size()},
                             {"cache",
                              {{"capacityBytes", cache.capacityBytes},
                               {"bytes", cache.bytes},
                               {"entries", cache.entries},
                               {"hits", cache.hits},
                               {"misses", cache.misses},
                               {"evictions", cache.evictions}}}});
             }));

  // Whatever no route answered, and what the HTTP library refused before
  // any route ran (a request line or body too long), as JSON.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request &req, httplib::Response &res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (res.status == 404) {
          SendError(res, 404, "nothing here: " + Quote(req.path));
        } else if (res.status == 413 || res.status == 414 || res.status == 431) {
          SendError(res, 400, "the request is too large");
        } else if (res.status >= 400 && res.status < 500) {
          SendError(res, 400, "bad request");
        } else {
          SendError(res, res.status, "the server failed");
        }
        return httplib::Server::HandlerResponse::Handled;
      }));
}

}  // namespace tilechart::server
