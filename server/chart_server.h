// `tilechart serve`: a local web server that shows charts through the
// module. One process holds a pool of module instances, the tile cache,
// the threads that decode, reduce and encode tiles, and the HTTP server
// (server/http_server.h) with its JSON API, the page and Leaflet's files.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/tilechart_host.h"

namespace tilechart::server {

struct ServeOptions {
  std::vector<std::string> paths;
  std::string bind = "127.0.0.1";
  int port = 8765;  // 0: any free port
  std::string module;
  // The tile cache's budget. 128 MiB holds about 400 view tiles with their
  // PNG files: every zoom level of a 4000 x 4000 chart in one palette.
  std::size_t cacheBytes = std::size_t{128} << 20;
  // Module instances decoding tiles, and threads making view tiles of
  // them; 0: one per core.
  std::size_t threads = 0;
  // Connections open at once; one more is answered 503. 0: as many as the
  // descriptors allow, at most 4096.
  std::size_t maxConnections = 0;
};

// Loads the charts, binds, prints the address to open and serves until
// SIGINT or SIGTERM. Gives the command's exit code (0, or 2 when nothing can
// be served); messages go to stderr, the address to stdout.
int Serve(const ServeOptions &options);

}  // namespace tilechart::server
