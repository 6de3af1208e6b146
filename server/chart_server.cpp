#include "server/chart_server.h"

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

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
#include "server/http_server.h"
#include "server/task_threads.h"
#include "server/tile_cache.h"
#include "server/view_tiles.h"
#include "server/world_tiles.h"

namespace tilechart::server {

namespace {

// Descriptors kept for what is not a connection: the charts' files are
// counted apart, this is for the program, its libraries and its pipes.
constexpr std::size_t kSpareDescriptors = 64;
constexpr std::size_t kMostConnections = 4096;
// How often the chart folders are looked at again.
constexpr std::chrono::milliseconds kRescanInterval{2000};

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

// Debian's default soft limit on open files is 1024, well below the hard
// one: a folder of a thousand charts, each kept open, and a thousand
// connections need more. Gives the limit now in force.
std::size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? kMostConnections * 4
                                         : static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

int Serve(const ServeOptions &options) {
  // View tiles (256 KiB), chart tiles (tens of KiB) and PNG files are made
  // and dropped all the time, on many threads. Left to itself glibc raises
  // its mmap threshold after the first few are freed and keeps freed blocks
  // in a heap for each thread, so the process would grow well past the
  // cache's budget; a fixed threshold of a view tile's pixels gives each of
  // them its own mapping, returned to the system when it goes, while the
  // smaller blocks of a PNG encoding (up to 210 KiB, freed at once) come
  // from the heaps without a system call (below a chart tile's size, the
  // zoomed-out tiles of a cold pass took a third longer).
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(ViewPixels::kBytes));
  // Smaller blocks come from a few shared heaps rather than one for each of
  // the dozens of threads, each keeping its own free blocks (measured on a
  // 200-MPixel chart at the default budget: peak memory 254 MiB with one
  // heap a thread, 214 with four, no slower).
  mallopt(M_ARENA_MAX, 4);
  // A client that goes away mid-answer must not end the server: writes to
  // its socket fail with EPIPE instead of raising SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  const sigset_t stopSignals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  const std::size_t descriptors = RaiseDescriptorLimit();
  const auto threads = static_cast<unsigned>(
      options.threads != 0 ? options.threads
                           : std::min(host::AvailableCores(), host::kMaxPoolSize));
  std::vector<std::string> notes;
  std::unique_ptr<Catalogue> catalogue;
  try {
    catalogue = std::make_unique<Catalogue>(options.module, threads, options.paths, notes);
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

  // As many threads making tiles as instances to decode them on: each
  // holds at most one instance at a time.
  TaskThreads pool(catalogue->pool().size());
  TileCache cache(options.cacheBytes, pool.size());
  ViewTiles tiles(cache);
  const BaseMap baseMap = LoadBaseMap(Note);
  WorldTiles world(tiles, cache, baseMap);
  CatalogueWatch watch(*catalogue, kRescanInterval, Note);

  Router router;
  AddRoutes(router, ApiParts{*catalogue, tiles, pool, cache, world, baseMap});
  HttpLimits limits;
  // Beyond this many connections at once, one more is answered 503: the
  // descriptors left after the charts' are kept for other work.
  const std::size_t reserved = catalogue->charts().size() + kSpareDescriptors;
  limits.maxConnections = std::min(
      kMostConnections, descriptors > reserved * 2 ? descriptors - reserved : descriptors / 2);
  if (options.maxConnections != 0) {
    limits.maxConnections = std::min(limits.maxConnections, options.maxConnections);
  }
  HttpServer http(router, pool, limits, 0);

  int port = 0;
  try {
    port = http.Bind(options.bind, options.port);
  } catch (const BindError &e) {
    Note(e.what());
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
    uint64_t evictions = 0;
    while (!done) {
      if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) {
        http.Stop();
        return;
      }
      // What the smaller blocks left free in the heaps goes back to the
      // system five times a second while the cache is dropping tiles
      // (measured at the default budget: peak memory 166 MiB against 196
      // trimming once a second, no slower).
      if (cache.Statistics().evictions != evictions) {
        evictions = cache.Statistics().evictions;
        malloc_trim(0);
      }
    }
  });
  http.Run();
  done = true;
  watcher.join();
  std::printf("Stopped.\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace tilechart::server
