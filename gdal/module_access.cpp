// Finding and loading the module pool for the driver.
#include "gdal/module_access.h"

#include <cpl_conv.h>
#include <cpl_error.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace tilechart::gdal {
namespace {

struct Held {
  std::mutex mutex;
  std::shared_ptr<host::ModulePool> pool;
};

// Never destroyed at exit: unloading the module from a static destructor
// would race the platform library's own teardown. The driver's unload hook
// releases it instead.
Held &held() {
  static auto *instance = new Held();
  return *instance;
}

// A configuration option as a count of threads; nullopt when unset.
std::optional<unsigned> CountOption(const char *name) {
  const char *value = CPLGetConfigOption(name, nullptr);
  if (value == nullptr || *value == '\0') return std::nullopt;
  const std::optional<unsigned> count = host::ParsePoolSize(value);
  if (!count) {
    CPLError(CE_Warning, CPLE_IllegalArg,
             "%s=%s is neither a count from 1 to %u nor ALL_CPUS; using every core", name, value,
             host::kMaxPoolSize);
    return host::AvailableCores();
  }
  return count;
}

}  // namespace

bool OnVirtualFileSystem(const char *path) { return std::strncmp(path, "/vsi", 4) == 0; }

std::string ModulePath() {
  return host::ModulePathFor(host::FolderOfCode(reinterpret_cast<const void *>(&ModulePath)));
}

unsigned PoolSizeFromConfig() {
  return CountOption("TILECHART_NUM_THREADS").value_or(host::AvailableCores());
}

unsigned ReadThreadsFromConfig(const host::ModulePool &pool) {
  const auto size = static_cast<unsigned>(pool.size());
  const unsigned asked = CountOption("GDAL_NUM_THREADS").value_or(size);
  return asked < size ? asked : size;
}

std::shared_ptr<host::ModulePool> SharedPool() {
  Held &h = held();
  const std::lock_guard lock(h.mutex);
  if (!h.pool) {
    h.pool = std::make_shared<host::ModulePool>(ModulePath(), PoolSizeFromConfig());
    if (!h.pool->note().empty())
      CPLError(CE_Warning, CPLE_AppDefined, "TileChart: %s", h.pool->note().c_str());
  }
  return h.pool;
}

void ReleaseSharedPool() {
  std::shared_ptr<host::ModulePool> last;
  {
    Held &h = held();
    const std::lock_guard lock(h.mutex);
    last = std::move(h.pool);
  }
  // Unloaded, if this was the last hold, outside the lock.
}

}  // namespace tilechart::gdal
