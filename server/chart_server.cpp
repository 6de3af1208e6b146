#include "server/chart_server.h"

#include <httplib.h>
#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>
#include <thread>

#include "server/base_map.h"
#include "server/catalogue.h"
#include "server/catalogue_watch.h"
#include "server/http_api.h"
#include "server/task_threads.h"
#include "server/tile_cache.h"
#include "server/view_tiles.h"
#include "server/world_tiles.h"

namespace tilechart::server {

namespace {

// Connections are served by threads of their own, apart from the pool: a
// slow or stalled client holds one of them, up to the timeouts below, and
// nothing else.
constexpr std::size_t kConnectionThreads = 64;
constexpr time_t kTimeoutSeconds = 5;
// How often the chart folders are looked at again.
constexpr std::chrono::milliseconds kRescanInterval{2000};
// No route takes a body.
constexpr std::size_t kMaxBody = 1024;

void Note(const std::string &text) {
  std::string line = text;
  for (char &c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "tilechart serve: %s\n", line.c_str());
}

// SIGINT and SIGTERM, blocked in every thread and taken by one that waits
// for them; blocked before any thread starts, so all of them inherit it.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

int Serve(const ServeOptions &options) {
  // View tiles are 256 KiB blocks made and dropped all the time. Left to
  // itself glibc raises its mmap threshold after the first few are freed and
  // then keeps freed tiles in its heaps, so the process would grow well past
  // the cache's budget; a fixed threshold gives every tile its own mapping,
  // returned to the system when the tile goes.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // A client that goes away mid-answer must not end the server: writes to
  // its socket fail with EPIPE instead of raising SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  const sigset_t stopSignals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  TaskThreads moduleThread(1);
  std::vector<std::string> notes;
  std::unique_ptr<Catalogue> catalogue;
  try {
    catalogue = std::make_unique<Catalogue>(moduleThread, options.module, options.paths, notes);
  } catch (const std::exception &e) {
    for (const std::string &note : notes) Note(note);
    Note(e.what());
    return 2;
  }
  for (const std::string &note : notes) Note(note);
  if (catalogue->charts().empty()) {
    Note("no charts to serve");
    return 2;
  }

  const std::size_t threads =
      options.threads != 0 ? options.threads
                           : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
  TileCache cache(options.cacheBytes);
  TaskThreads pool(threads);
  ViewTiles tiles(moduleThread, cache);
  const BaseMap baseMap = LoadBaseMap(Note);
  WorldTiles world(tiles, cache, baseMap);
  CatalogueWatch watch(*catalogue, kRescanInterval, Note);

  httplib::Server http;
  http.new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };
  http.set_read_timeout(kTimeoutSeconds, 0);
  http.set_write_timeout(kTimeoutSeconds, 0);
  http.set_keep_alive_timeout(kTimeoutSeconds);
  http.set_keep_alive_max_count(1000);
  http.set_payload_max_length(kMaxBody);
  AddRoutes(http, ApiParts{*catalogue, tiles, pool, moduleThread, cache, world, baseMap});

  int port = options.port;
  bool bound = false;
  if (port == 0) {
    port = http.bind_to_any_port(options.bind);
    bound = port > 0;
  } else {
    bound = http.bind_to_port(options.bind, port);
  }
  if (!bound) {
    Note("cannot listen on " + options.bind + " port " + std::to_string(options.port) +
         " (in use, or not an address of this machine)");
    return 2;
  }
  const bool v6 = options.bind.find(':') != std::string::npos;
  const std::string host = v6 ? "[" + options.bind + "]" : options.bind;
  std::printf("Serving %zu chart%s at http://%s:%d/ (Ctrl-C stops)\n", catalogue->charts().size(),
              catalogue->charts().size() == 1 ? "" : "s", host.c_str(), port);
  std::fflush(stdout);
  const bool loopback =
      options.bind.rfind("127.", 0) == 0 || options.bind == "::1" || options.bind == "localhost";
  if (!loopback) {
    Note("listening on " + options.bind +
         ": anyone who can reach this address can read these charts (there is no password)");
  }

  std::atomic<bool> done{false};
  std::thread watcher([&] {
    const timespec tick{0, 200 * 1000 * 1000};
    while (!done) {
      if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) {
        http.stop();
        return;
      }
    }
  });
  const bool served = http.listen_after_bind();
  done = true;
  watcher.join();
  std::printf("Stopped.\n");
  std::fflush(stdout);
  return served ? 0 : 2;
}

}  // namespace tilechart::server
