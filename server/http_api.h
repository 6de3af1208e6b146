// The routes of the server: the JSON API, the tiles, the page and Leaflet.
//
//   GET /                                         the world map page
//   GET /catalogue                                the catalogue page
//   GET /chart/ID                                 the page of one chart
//   GET /page/NAME, /leaflet/NAME                 the page's own files, Leaflet's
//   GET /api/charts                               the catalogue
//   GET /api/charts/ID                            one chart
//   GET /api/charts/ID/tiles/PALETTE/Z/X/Y.png    a view tile (tile, alt, gray)
//   GET /api/charts/ID/thumbnail.png              the zoom-0 tile
//   GET /api/charts/ID/damage                     damaged tiles the view met
//   GET /api/status                               cache and thread figures
//   GET /xyz/world/Z/X/Y.png[?v=VERSION]          the world map in Web Mercator
//   GET /xyz/charts/ID/Z/X/Y.png[?v=..&palette=]  one chart alone in Web Mercator
//   GET /xyz/world.json, /xyz/charts/ID.json      their TileJSON
//   GET /wmts/1.0.0/WMTSCapabilities.xml          WMTS (RESTful) listing them all
//
// Everything else, and every bad request, gets a short JSON message:
// {"error": "..."} with 400 (malformed or too large) or 404 (nothing there).
// Tiles already made are answered at once; the rest, and locating, which
// reads the chart, run on the pool.
#pragma once

#include "server/catalogue.h"
#include "server/http_router.h"
#include "server/task_threads.h"
#include "server/tile_cache.h"
#include "server/view_tiles.h"
#include "server/world_tiles.h"

namespace tilechart::server {

struct ApiParts {
  const Catalogue &catalogue;
  ViewTiles &tiles;
  TaskThreads &pool;
  TileCache &cache;
  WorldTiles &world;
  const BaseMap &baseMap;
};

void AddRoutes(Router &router, const ApiParts &parts);

}  // namespace tilechart::server
