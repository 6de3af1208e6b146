#include "server/http_api.h"

#include <algorithm>
#include <cctype>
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
#include "host/locate_json.h"
#include "server/page_assets.h"
#include "server/tile_documents.h"
#include "server/web_mercator.h"

#ifndef TILECHART_LEAFLET_DIR
#define TILECHART_LEAFLET_DIR "/usr/share/javascript/leaflet"
#endif

namespace tilechart::server {

namespace {

constexpr const char *kJson = "application/json";
constexpr const char *kFailed = "the server could not make this answer (its log says why)";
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

void SendJson(HttpResponse &res, int status, const Json &body) {
  res.status = status;
  res.headers.clear();
  res.set_header("Cache-Control", "no-cache");
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), kJson);
}

void SendError(HttpResponse &res, int status, const std::string &message) {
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

// The chart, held for the request (and its later part): a rescan may drop
// it from the list meanwhile.
using HeldChart = std::shared_ptr<const CatalogueChart>;

HeldChart FindChart(const ApiParts &parts, const std::string &id) {
  HeldChart chart = parts.catalogue.Find(id);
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

// Later work that makes tiles: it first waits for a build's turn within the
// cache's budget, and holds it to the end.
template <class Make>
std::function<void(HttpResponse &)> Building(TileCache &cache, Make make) {
  return [&cache, make = std::move(make)](HttpResponse &out) mutable {
    const TileCache::Build build = cache.StartBuild();
    make(out);
  };
}

void SendPng(HttpResponse &res, std::shared_ptr<const ViewPng> png) {
  if (!png->damaged.empty()) {
    std::string list;
    for (int32_t number : png->damaged) {
      list += (list.empty() ? "" : ",") + std::to_string(number);
    }
    if (png->moreDamaged) list += ",...";
    res.set_header("X-Damaged-Tiles", list);
  }
  res.status = 200;
  const std::vector<uint8_t> &bytes = png->png;
  res.set_shared_content(std::move(png), bytes.data(), bytes.size(), "image/png");
}

// Serves a view tile, or 304 when the browser holds this very one.
void SendTile(const ApiParts &parts, const HttpRequest &req, HttpResponse &res,
              const HeldChart &held, host::PaletteChoice palette, int64_t zoom, int64_t x,
              int64_t y) {
  const CatalogueChart &chart = *held;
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
  const int z = static_cast<int>(zoom);
  const auto column = static_cast<uint32_t>(x);
  const auto row = static_cast<uint32_t>(y);
  // A tile already made is sent from here; one to make waits on the pool,
  // where making it may take a while.
  if (std::shared_ptr<const ViewPng> png = parts.tiles.MadePng(chart, palette, z, column, row)) {
    SendPng(res, std::move(png));
    return;
  }
  res.later = Building(parts.cache,
                       [&tiles = parts.tiles, held, palette, z, column, row](HttpResponse &out) {
                         SendPng(out, tiles.Png(*held, palette, z, column, row));
                       });
}

// A decimal number within `limit` of 0, or a refusal: no hexadecimal,
// infinities, NaN, spaces or signs other than a leading minus.
double ParseNumber(const std::string &text, const char *what, double limit) {
  double value = 0;
  const char *end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (text.empty() || text.size() > 40 || error != std::errc() || stop != end ||
      !std::isfinite(value)) {
    throw Refusal{400, std::string(what) + " must be a decimal number, not " + Quote(text)};
  }
  if (std::fabs(value) > limit) {
    throw Refusal{400, std::string(what) + " must lie between " + host::DecimalText(-limit) +
                           " and " + host::DecimalText(limit) + ", not " + Quote(text)};
  }
  return value;
}

// Pixels beyond this are no chart's, longitudes beyond this no one's turn.
constexpr double kPixelLimit = 1e9;
constexpr double kLongitudeLimit = 3600;

// Pixel -> latitude/longitude (?x=&y=, continuous pixel coordinates: the
// centre of pixel (c, r) is c + 0.5, r + 0.5) or latitude/longitude ->
// pixel (?lat=&lon=, the longitude in any turn, answered between -180 and
// 180): what `locate --json` gives for the point, and the view tile at the
// highest zoom that holds it. Reads tile numbers through the module: runs on
// the pool.
Json Locate(const ApiParts &parts, const CatalogueChart &chart, const HttpRequest &req) {
  if (!chart.georeference) {
    throw Refusal{404, "chart " + Quote(chart.id) +
                           " has no georeference: " + chart.georeferenceProblem.substr(0, 160)};
  }
  const bool byPixel = req.has_param("x") || req.has_param("y");
  const bool byPlace = req.has_param("lat") || req.has_param("lon");
  if (byPixel == byPlace || (byPixel && !(req.has_param("x") && req.has_param("y"))) ||
      (byPlace && !(req.has_param("lat") && req.has_param("lon")))) {
    throw Refusal{400, "locate needs either x and y (pixels) or lat and lon (degrees)"};
  }
  host::LocateInput input;
  input.fromPixel = byPixel;
  if (byPixel) {
    input.first = ParseNumber(req.get_param_value("x"), "x", kPixelLimit);
    input.second = ParseNumber(req.get_param_value("y"), "y", kPixelLimit);
  } else {
    input.first = ParseNumber(req.get_param_value("lat"), "lat", 90);
    input.second = ParseNumber(req.get_param_value("lon"), "lon", kLongitudeLimit);
  }
  const host::Georeference &georeference = *chart.georeference;
  Json out;
  {
    const host::ModulePool::Lease lease = parts.catalogue.pool().Acquire();
    out = host::LocateJson(lease.chart(*chart.chart), georeference, input);
  }
  if (!out["problem"].is_null()) {
    throw Refusal{400, (byPixel ? "the pixel has no place: " : "the place has no pixel: ") +
                           out["problem"].get<std::string>()};
  }
  const double x = out["pixel"]["x"].get<double>();
  const double y = out["pixel"]["y"].get<double>();
  if (out["insideImage"].get<bool>()) {
    out["view"] = Json{{"zoom", chart.zoom.maxZoom()},
                       {"x", static_cast<uint64_t>(x) / kViewTileSize},
                       {"y", static_cast<uint64_t>(y) / kViewTileSize}};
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

void SendAsset(HttpResponse &res, const std::string &name) {
  const PageAsset *asset = FindPageAsset(name);
  if (asset == nullptr) throw Refusal{404, "no page file " + Quote(name)};
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_shared_content(nullptr, asset->body.data(), asset->body.size(), std::string(asset->type));
}

// "http://HOST" as the client named the server, for the documents that
// give map clients whole URLs. The HTTP server has already checked that the
// Host field names this server; one missing (HTTP/1.0) or of anything but
// a host name or address and a port is refused rather than written into
// them.
std::string Origin(const HttpRequest &req) {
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

void SendMercatorPng(HttpResponse &res, std::shared_ptr<const ViewPng> png) {
  res.status = 200;
  const std::vector<uint8_t> &bytes = png->png;
  res.set_shared_content(std::move(png), bytes.data(), bytes.size(), "image/png");
}

// A Web Mercator tile of the world map (`chart` null) or of one chart, at
// the URL's last three parts. A URL whose ?v= names the version now is
// kept by clients for good (a remade chart gets another version, so
// another URL); without it, or with an old one, the client asks again
// each time, and the ETag answers 304 while nothing changed. A tile
// already made is sent at once; one to make is made on the pool.
void SendMercatorTile(const ApiParts &parts, const HttpRequest &req, HttpResponse &res,
                      const HeldChart &chart) {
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
  ChartList list = chart ? ChartList{} : parts.catalogue.charts();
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
  const auto z = static_cast<int>(zoom);
  const auto tx = static_cast<uint32_t>(x);
  const auto ty = static_cast<uint32_t>(y);
  WorldTiles &world = parts.world;
  if (chart) {
    if (std::shared_ptr<const ViewPng> png = world.MadeChart(*chart, palette, z, tx, ty)) {
      SendMercatorPng(res, std::move(png));
      return;
    }
    res.later = Building(parts.cache, [&world, chart, palette, z, tx, ty](HttpResponse &out) {
      SendMercatorPng(out, world.Chart(*chart, palette, z, tx, ty));
    });
    return;
  }
  // The world tiles of this set of charts, whatever became of the list
  // since it was read, are cached under its version; the list is held to
  // the end of the making.
  const auto generation = static_cast<uint32_t>(std::hash<std::string>{}(version));
  if (std::shared_ptr<const ViewPng> png = world.MadeWorld(generation, z, tx, ty)) {
    SendMercatorPng(res, std::move(png));
    return;
  }
  res.later = Building(parts.cache,
                       [&world, held = std::move(list), generation, z, tx, ty](HttpResponse &out) {
                         std::vector<const CatalogueChart *> charts;
                         charts.reserve(held.size());
                         for (const auto &c : held) charts.push_back(c.get());
                         SendMercatorPng(out, world.World(charts, generation, z, tx, ty));
                       });
}

// Runs a route or its later part, turning refusals and failures into JSON
// messages. A refusal's sentence is meant for the client; any other failure's
// text may name the server's own files, so it goes to the server's log and
// the client is told only that the answer failed.
template <class Work>
void Answer(HttpResponse &res, const std::string &path, Work &&work) {
  try {
    work();
  } catch (const Refusal &refusal) {
    SendError(res, refusal.status, refusal.what());
  } catch (const std::bad_alloc &) {
    SendError(res, 503, "out of memory");
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tilechart serve: %s: %s\n", Quote(path).c_str(), e.what());
    SendError(res, 500, kFailed);
  }
}

template <class Route>
Router::Handler Guarded(Route route) {
  return [route](const HttpRequest &req, HttpResponse &res) {
    Answer(res, req.path, [&] { route(req, res); });
    if (res.later) {
      res.later = [later = std::move(res.later), path = req.path](HttpResponse &out) {
        Answer(out, path, [&] { later(out); });
      };
    }
  };
}

}  // namespace

void AddRoutes(Router &router, const ApiParts &parts) {
  auto leaflet = std::make_shared<LeafletFiles>();

  router.Get("/",
             Guarded([](const HttpRequest &, HttpResponse &res) { SendAsset(res, "world.html"); }));
  router.Get("/catalogue", Guarded([](const HttpRequest &, HttpResponse &res) {
               SendAsset(res, "catalogue.html");
             }));
  router.Get(R"(/chart/([^/]+))", Guarded([parts](const HttpRequest &req, HttpResponse &res) {
               FindChart(parts, req.matches[1]);
               SendAsset(res, "chart.html");
             }));
  // The pages have no icon: say so without an error.
  router.Get("/favicon.ico", [](const HttpRequest &, HttpResponse &res) {
    res.status = 204;
    res.set_header("Cache-Control", kKeep);
  });
  router.Get(R"(/page/([^/]+))", Guarded([](const HttpRequest &req, HttpResponse &res) {
               SendAsset(res, req.matches[1]);
             }));
  router.Get(R"(/leaflet/(.+))", Guarded([leaflet](const HttpRequest &req, HttpResponse &res) {
               const std::string name = req.matches[1];
               const std::optional<std::string> body = leaflet->Get(name);
               if (!body) {
                 throw Refusal{404, "no Leaflet file " + Quote(name) +
                                        " (Leaflet comes from Debian's libjs-leaflet)"};
               }
               res.set_header("Cache-Control", kKeep);
               res.set_content(*body, ContentType(name));
             }));

  router.Get("/api/charts", Guarded([parts](const HttpRequest &, HttpResponse &res) {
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
  router.Get(R"(/api/charts/([^/]+))", Guarded([parts](const HttpRequest &req, HttpResponse &res) {
               SendJson(res, 200, Summary(*FindChart(parts, req.matches[1])));
             }));
  router.Get(R"(/api/charts/([^/]+)/tiles/([^/]+)/([^/]+)/([^/]+)/([^/]+)\.png)",
             Guarded([parts](const HttpRequest &req, HttpResponse &res) {
               const HeldChart chart = FindChart(parts, req.matches[1]);
               const host::PaletteChoice palette = ParsePalette(req.matches[2]);
               const int64_t zoom = ParseCount(req.matches[3], "the zoom");
               const int64_t x = ParseCount(req.matches[4], "x");
               const int64_t y = ParseCount(req.matches[5], "y");
               SendTile(parts, req, res, chart, palette, zoom, x, y);
             }));
  router.Get(R"(/api/charts/([^/]+)/thumbnail\.png)",
             Guarded([parts](const HttpRequest &req, HttpResponse &res) {
               const HeldChart chart = FindChart(parts, req.matches[1]);
               SendTile(parts, req, res, chart, host::PaletteChoice::kTile, 0, 0, 0);
             }));
  router.Get(R"(/api/charts/([^/]+)/locate)",
             Guarded([parts](const HttpRequest &req, HttpResponse &res) {
               const HeldChart chart = FindChart(parts, req.matches[1]);
               res.later = [parts, chart, req](HttpResponse &out) {
                 SendJson(out, 200, Locate(parts, *chart, req));
               };
             }));
  router.Get(R"(/api/charts/([^/]+)/damage)",
             Guarded([parts](const HttpRequest &req, HttpResponse &res) {
               SendJson(res, 200, DamageJson(*FindChart(parts, req.matches[1])));
             }));
  // Web Mercator tiles and the documents that list them.
  router.Get(R"(/xyz/world/([^/]+)/([^/]+)/([^/]+)\.png)",
             Guarded([parts](const HttpRequest &req, HttpResponse &res) {
               SendMercatorTile(parts, req, res, nullptr);
             }));
  router.Get(R"(/xyz/charts/([^/]+)/([^/]+)/([^/]+)/([^/]+)\.png)",
             Guarded([parts](const HttpRequest &req, HttpResponse &res) {
               SendMercatorTile(parts, req, res, FindChart(parts, req.matches[1]));
             }));
  router.Get("/xyz/world.json", Guarded([parts](const HttpRequest &req, HttpResponse &res) {
               SendJson(res, 200,
                        TileJsonOf(WorldLayer(parts.catalogue.charts(), parts.baseMap.source()),
                                   Origin(req)));
             }));
  router.Get(R"(/xyz/charts/([^/]+)\.json)",
             Guarded([parts](const HttpRequest &req, HttpResponse &res) {
               SendJson(res, 200,
                        TileJsonOf(MercatorLayer(*FindChart(parts, req.matches[1])), Origin(req)));
             }));
  router.Get("/wmts/1.0.0/WMTSCapabilities.xml",
             Guarded([parts](const HttpRequest &req, HttpResponse &res) {
               res.set_header("Cache-Control", "no-cache");
               res.set_content(WmtsCapabilities(AllLayers(parts), Origin(req)),
                               "application/xml; charset=utf-8");
             }));
  router.Get("/api/status", Guarded([parts](const HttpRequest &, HttpResponse &res) {
               const CacheStatistics cache = parts.cache.Statistics();
               SendJson(res, 200,
                        Json{{"charts", parts.catalogue.charts().size()},
                             {"generation", parts.catalogue.generation()},
                             {"poolThreads", parts.pool.size()},
                             {"moduleInstances", parts.catalogue.pool().size()},
                             {"cache",
                              {{"capacityBytes", cache.capacityBytes},
                               {"bytes", cache.bytes},
                               {"keptBytes", cache.keptBytes},
                               {"heldBytes", cache.heldBytes},
                               {"buildingBytes", cache.buildingBytes},
                               {"mostBuilds", cache.mostBuilds},
                               {"peakBytes", cache.peakBytes},
                               {"entries", cache.entries},
                               {"hits", cache.hits},
                               {"misses", cache.misses},
                               {"evictions", cache.evictions}}}});
             }));

  router.SetNotFound([](const HttpRequest &req, HttpResponse &res) {
    SendError(res, 404, "nothing here: " + Quote(req.path));
  });
}

}  // namespace tilechart::server
