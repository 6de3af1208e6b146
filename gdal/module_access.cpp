// Finding and loading the module for the driver.
#include "gdal/module_access.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace tilechart::gdal {
namespace {

// Never destroyed at exit: unloading the module from a static destructor
// would race the platform library's own teardown. The driver's unload hook
// releases it instead.
std::shared_ptr<host::Module> &Held() {
  static auto *held = new std::shared_ptr<host::Module>();
  return *held;
}

}  // namespace

bool OnVirtualFileSystem(const char *path) { return std::strncmp(path, "/vsi", 4) == 0; }

std::mutex &ModuleMutex() {
  static auto *mutex = new std::mutex();
  return *mutex;
}

std::string ModulePath() {
  return host::ModulePathFor(host::FolderOfCode(reinterpret_cast<const void *>(&ModulePath)));
}

std::shared_ptr<host::Module> SharedModule() {
  std::shared_ptr<host::Module> &held = Held();
  if (!held) held = std::make_shared<host::Module>(ModulePath());
  return held;
}

void ReleaseSharedModule() { Held().reset(); }

}  // namespace tilechart::gdal
