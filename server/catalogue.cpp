#include "server/catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>

#include "host/chart_geometry.h"
#include "host/chart_json.h"
#include "host/palette_choice.h"

namespace tilechart::server {

void CatalogueChart::RecordDamage(const DamagedTile &tile) const {
  std::lock_guard<std::mutex> lock(damageMutex_);
  damage_.emplace(tile.number, tile);
}

std::vector<DamagedTile> CatalogueChart::Damage() const {
  std::lock_guard<std::mutex> lock(damageMutex_);
  std::vector<DamagedTile> out;
  out.reserve(damage_.size());
  for (const auto &[number, tile] : damage_) out.push_back(tile);
  return out;
}

std::string IdFromFileName(const std::string &path) {
  const std::string stem = std::filesystem::path(path).stem().string();
  std::string id;
  for (char c : stem) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 128 && std::isalnum(u)) {
      id += static_cast<char>(std::tolower(u));
    } else if (!id.empty() && id.back() != '-') {
      id += '-';
    }
    if (id.size() == 40) break;
  }
  while (!id.empty() && id.back() == '-') id.pop_back();
  return id.empty() ? "chart" : id;
}

namespace {

namespace fs = std::filesystem;

// The files to try, in the order given, each folder's files in name order.
std::vector<std::string> CandidateFiles(const std::vector<std::string> &paths) {
  std::vector<std::string> files;
  for (const std::string &path : paths) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
      throw std::runtime_error(path + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(status.st_mode)) {
      files.push_back(path);
      continue;
    }
    std::error_code error;
    std::vector<std::string> inFolder;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      std::error_code typeError;
      if (it->is_regular_file(typeError)) inFolder.push_back(it->path().string());
    }
    if (error) throw std::runtime_error(path + ": " + error.message());
    std::sort(inFolder.begin(), inFolder.end());
    files.insert(files.end(), inFolder.begin(), inFolder.end());
  }
  return files;
}

// Size and modification time, hashed with the path.
std::string Fingerprint(const std::string &path) {
  struct stat status {};
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](uint64_t value) {
    for (int i = 0; i < 8; ++i) {
      h ^= (value >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  };
  for (char c : path) mix(static_cast<unsigned char>(c));
  if (::stat(path.c_str(), &status) == 0) {
    mix(static_cast<uint64_t>(status.st_size));
    mix(static_cast<uint64_t>(status.st_mtim.tv_sec));
    mix(static_cast<uint64_t>(status.st_mtim.tv_nsec));
  }
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::array<host::ColourTable, 3> Palettes(const ChartInfo &info) {
  return {host::ColoursOf(info, host::PaletteChoice::kTile),
          host::ColoursOf(info, host::PaletteChoice::kAlt),
          host::ColoursOf(info, host::PaletteChoice::kGray)};
}

// Whether the process has no descriptor left, which the module reports as
// a plain failure to open the file.
bool OutOfDescriptors() {
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe >= 0) {
    ::close(probe);
    return false;
  }
  return errno == EMFILE || errno == ENFILE;
}

}  // namespace

Catalogue::Catalogue(const std::string &modulePath, unsigned instances,
                     const std::vector<std::string> &paths, std::vector<std::string> &notes) {
  const std::vector<std::string> files = CandidateFiles(paths);
  pool_ = std::make_unique<host::ModulePool>(modulePath, instances);
  if (!pool_->note().empty()) notes.push_back(pool_->note());
  try {
    Open(files, notes);
  } catch (...) {
    charts_.clear();
    open_.clear();
    throw;
  }
}

void Catalogue::Open(const std::vector<std::string> &files, std::vector<std::string> &notes) {
  std::set<std::string> seen;
  std::set<std::string> ids;
  for (const std::string &file : files) {
    std::error_code error;
    const std::string canonical = fs::weakly_canonical(file, error).string();
    if (!seen.insert(error ? file : canonical).second) continue;
    std::unique_ptr<host::PoolChart> chart;
    try {
      chart = std::make_unique<host::PoolChart>(*pool_, file);
    } catch (const host::HostError &e) {
      if (OutOfDescriptors()) {
        throw std::runtime_error("too many open files: " + std::to_string(charts_.size()) +
                                 " charts are open and " + file +
                                 " cannot be (raise the limit with ulimit -n, or serve fewer "
                                 "charts at once)");
      }
      notes.push_back(std::string("skipped, not a chart: ") + e.what());
      continue;
    }
    if (const std::string problem = host::GeometryProblem(chart->info()); !problem.empty()) {
      notes.push_back("skipped " + file + ": " + problem);
      continue;
    }
    auto entry = std::make_unique<CatalogueChart>();
    entry->index = static_cast<uint32_t>(charts_.size());
    const std::string base = IdFromFileName(file);
    entry->id = base;
    for (int n = 2; !ids.insert(entry->id).second; ++n) {
      entry->id = base + "-" + std::to_string(n);
    }
    entry->path = file;
    entry->fingerprint = Fingerprint(error ? file : canonical);
    entry->info = chart->info();
    entry->zoom = ZoomLevels(entry->info.imageWidth, entry->info.imageHeight);
    entry->palettes = Palettes(entry->info);
    {
      const host::ModulePool::Lease lease = pool_->Acquire();
      entry->description = host::DescribeChartJson(lease.chart(*chart));
    }
    // Charts are named by ids only: the page learns no folder of this
    // machine, just the file's own name.
    entry->description["path"] = fs::path(file).filename().string();
    try {
      entry->georeference.emplace(entry->info);
    } catch (const host::GeoreferenceError &e) {
      entry->georeferenceProblem = e.what();
      notes.push_back(file + ": no georeference: " + e.what());
    }
    entry->chart = chart.get();
    open_.push_back(std::move(chart));
    charts_.push_back(std::move(entry));
  }
}

Catalogue::~Catalogue() {
  charts_.clear();
  open_.clear();
}

const CatalogueChart *Catalogue::Find(std::string_view id) const noexcept {
  for (const auto &chart : charts_) {
    if (chart->id == id) return chart.get();
  }
  return nullptr;
}

}  // namespace tilechart::server
