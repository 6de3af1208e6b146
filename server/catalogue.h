// The charts a server shows: found in the paths it was given, opened once
// through the module, and named by short ids. A URL names a chart only by
// its id, so nothing but these files can be reached.
//
// The paths are looked at again on request (Rescan): a chart file added,
// changed (its size, modification time or inode) or removed is opened,
// opened again or dropped, and the list the routes see is replaced as a
// whole, so a request holds the charts it started with to its end. A
// changed chart keeps its id and gets a new fingerprint, which every tile
// URL and ETag carries: no client is shown the old chart's tiles.
//
// The charts are opened through a pool of module instances, so tiles of one
// chart or of several decode on as many threads at once as there are
// instances. A chart no longer listed is closed, in every instance, once no
// request holds it, so its files do not stay open.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/georeference.h"
#include "host/module_pool.h"
#include "host/palette_choice.h"
#include "host/tilechart_host.h"
#include "server/chart_placement.h"
#include "server/view_pixels.h"
#include "server/zoom_levels.h"

namespace tilechart::server {

using Json = nlohmann::ordered_json;

// A tile the module could not read or decode, as the view met it.
struct DamagedTile {
  int32_t number = 0;
  int32_t column = 0;
  int32_t row = 0;
  std::string step;     // "read", "checksum", "decode"...
  std::string message;  // the whole sentence, naming the tile
};

// What tells one version of a file from another.
struct FileIdentity {
  int64_t size = -1;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;
  uint64_t inode = 0;
  uint64_t device = 0;
  friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};
// Size -1 when the file cannot be looked at.
FileIdentity IdentityOf(const std::string &path);

class CatalogueChart {
 public:
  // Never reused while the server runs: it keys the chart's cached tiles.
  uint32_t index = 0;
  std::string id;
  std::string path;
  // The file's name without its folder, for people.
  std::string fileName;
  FileIdentity identity;
  // Changes when the file does (path, size, modification time, inode):
  // part of every tile URL and ETag.
  std::string fingerprint;
  ChartInfo info{};
  ZoomLevels zoom;
  // The colour tables of host::PaletteChoice kTile, kAlt and kGray.
  std::array<host::ColourTable, 3> palettes{};
  // What `info --json` says about the chart (its georeference included).
  Json description;
  // Pixels <-> latitude/longitude; none when the corners cannot give one
  // (georeferenceProblem says why).
  std::optional<host::Georeference> georeference;
  std::string georeferenceProblem;
  // Where it lies on the world map; none without a georeference, or off
  // Web Mercator's latitudes.
  std::optional<ChartPlacement> placement;
  // The chart in the pool: its tiles, from any thread.
  const host::PoolChart *chart = nullptr;

  void RecordDamage(const DamagedTile &tile) const;
  std::vector<DamagedTile> Damage() const;

 private:
  mutable std::mutex damageMutex_;
  mutable std::map<int32_t, DamagedTile> damage_;
};

using ChartList = std::vector<std::shared_ptr<const CatalogueChart>>;

class Catalogue {
 public:
  // Loads `instances` instances of the module (0: one per core) and opens
  // every chart in `paths` (files, or folders whose files are tried one by
  // one, in name order; subfolders are not searched). A file the module
  // does not open as a chart is skipped with a line in `notes`. Throws
  // host::HostError when the module cannot be loaded and std::runtime_error
  // when a path cannot be read or the process runs out of descriptors.
  Catalogue(const std::string &modulePath, unsigned instances,
            const std::vector<std::string> &paths, std::vector<std::string> &notes);
  // Closes the charts in every instance, then unloads the instances.
  ~Catalogue();
  Catalogue(const Catalogue &) = delete;
  Catalogue &operator=(const Catalogue &) = delete;

  // The charts now, in the order found.
  ChartList charts() const;
  // nullptr for an id that names no chart now.
  std::shared_ptr<const CatalogueChart> Find(std::string_view id) const;
  // Changes whenever the list does.
  uint32_t generation() const;
  host::ModulePool &pool() const noexcept { return *pool_; }

  // Looks at the paths again and takes in what changed, with a line in
  // `notes` for each chart added, changed or removed (and each file
  // skipped for the first time). Gives whether the list changed. Never
  // throws for a path that went away: its charts are removed. A chart that
  // cannot be opened for want of descriptors is noted and tried again on
  // the next rescan.
  bool Rescan(std::vector<std::string> &notes);
  // The last changes Rescan took in ("added: NAME", "changed: NAME",
  // "removed: NAME", by file name), oldest first, at most kChangesKept.
  static constexpr std::size_t kChangesKept = 20;
  std::vector<std::string> RecentChanges() const;

 private:
  struct ModuleState;
  struct Found;
  // `strict`: running out of descriptors throws instead of being noted.
  bool Scan(std::vector<std::string> &notes, bool strict);
  std::shared_ptr<CatalogueChart> OpenOne(const Found &file, const std::string &id,
                                          std::vector<std::string> &notes, bool strict);
  void CloseRetired();

  const std::vector<std::string> paths_;
  std::unique_ptr<host::ModulePool> pool_;
  std::unique_ptr<ModuleState> state_;
  std::mutex rescanMutex_;  // one rescan at a time
  mutable std::mutex listMutex_;
  std::shared_ptr<const ChartList> list_;
  std::vector<std::string> changes_;
  uint32_t generation_ = 1;
  uint32_t nextIndex_ = 0;
};

// An id made of the file's name: lower-case letters, digits and dashes,
// at most 40 characters, never empty. Letters beyond ASCII are spelt in
// ASCII where they have a plain form (é as e, ß as ss) rather than dropped;
// a name of nothing else becomes "chart".
std::string IdFromFileName(const std::string &path);

}  // namespace tilechart::server
