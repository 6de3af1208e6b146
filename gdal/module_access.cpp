// Finding and loading the module for the driver.
#include "gdal/module_access.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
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

// The folder this library was loaded from, with a trailing slash; empty
// when the loader cannot tell.
std::string OwnFolder() {
  Dl_info where{};
  if (dladdr(reinterpret_cast<void *>(&OwnFolder), &where) == 0 || where.dli_fname == nullptr) {
    return {};
  }
  const std::string self = where.dli_fname;
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? std::string("./") : self.substr(0, slash + 1);
}

}  // namespace

std::mutex &ModuleMutex() {
  static auto *mutex = new std::mutex();
  return *mutex;
}

std::string ModulePath() {
  if (const char *chosen = std::getenv("TILECHART_MODULE"); chosen != nullptr && *chosen != '\0') {
    return chosen;
  }
  const std::string folder = OwnFolder();
  const std::string beside = folder + "tilechart.so";
  if (access(beside.c_str(), F_OK) == 0) return beside;
  return folder + "../bin/tilechart.so";
}

std::shared_ptr<host::Module> SharedModule() {
  std::shared_ptr<host::Module> &held = Held();
  if (!held) held = std::make_shared<host::Module>(ModulePath());
  return held;
}

void ReleaseSharedModule() { Held().reset(); }

}  // namespace tilechart::gdal
