// The charts a server shows: found in the paths it was given, opened once
// through the module, and named by short ids. A URL names a chart only by
// its id, so nothing but these files can be reached.
//
// The charts are opened through a pool of module instances, so tiles of one
// chart or of several decode on as many threads at once as there are
// instances.
#pragma once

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

class CatalogueChart {
 public:
  uint32_t index = 0;
  std::string id;
  std::string path;
  // Changes when the file does: part of every ETag.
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
  // The chart in the pool: its tiles, from any thread.
  const host::PoolChart *chart = nullptr;

  void RecordDamage(const DamagedTile &tile) const;
  std::vector<DamagedTile> Damage() const;

 private:
  mutable std::mutex damageMutex_;
  mutable std::map<int32_t, DamagedTile> damage_;
};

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

  const std::vector<std::unique_ptr<CatalogueChart>> &charts() const noexcept { return charts_; }
  // nullptr for an id that names no chart.
  const CatalogueChart *Find(std::string_view id) const noexcept;
  host::ModulePool &pool() const noexcept { return *pool_; }

 private:
  void Open(const std::vector<std::string> &files, std::vector<std::string> &notes);
  std::unique_ptr<host::ModulePool> pool_;
  std::vector<std::unique_ptr<host::PoolChart>> open_;
  std::vector<std::unique_ptr<CatalogueChart>> charts_;
};

// An id made of the file's name: lower-case letters, digits and dashes,
// at most 40 characters, never empty ("chart" then).
std::string IdFromFileName(const std::string &path);

}  // namespace tilechart::server
