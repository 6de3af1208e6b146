// Loading, initialising and unloading the module.
#include <algorithm>
#include <string>

#include "host/tilechart_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tilechart::host {
namespace {

#if defined(_WIN32)
void *OpenLibrary(const std::string &path, std::string &why) {
  HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr) why = "Windows error " + std::to_string(GetLastError());
  return reinterpret_cast<void *>(library);
}

template <typename Fn>
Fn FindExport(void *library, const char *name) {
  FARPROC found = GetProcAddress(static_cast<HMODULE>(library), name);
  // Through the generic function type, which converts to any other.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(found));
}

void CloseLibrary(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }
#else
void *OpenLibrary(const std::string &path, std::string &why) {
  // A name without a slash would send dlopen searching the library path;
  // the user means a file.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW resolves every function the module needs here, so a missing one is reported as a load
  // failure instead of ending the process at a later call. RTLD_LOCAL keeps its symbols out of the
  // lookups of libraries loaded afterwards.
  void *library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror may return null, which a std::string must not be built from.
    const char *error = dlerror();
    why = error != nullptr ? error : "unknown dlopen failure";
  }
  return library;
}

template <typename Fn>
Fn FindExport(void *library, const char *name) {
  return reinterpret_cast<Fn>(dlsym(library, name));
}

void CloseLibrary(void *library) { dlclose(library); }
#endif

}  // namespace

// The destructor does not run when a constructor throws, so each failure after the library is open
// closes it by hand before throwing.
Module::Module(const std::string &path) : path_(path) {
  std::string why;
  library_ = OpenLibrary(path, why);
  if (library_ == nullptr) {
    throw HostError(kErrModuleLoad, "cannot load the module " + path + ": " + why);
  }
  const auto init = FindExport<SDK_InitFn>(library_, SDK_INIT_NAME);
  exit_ = FindExport<SDK_ExitFn>(library_, SDK_EXIT_NAME);
  if (init == nullptr || exit_ == nullptr) {
    CloseLibrary(library_);
    throw HostError(kErrModuleLoad,
                    "the library " + path + " is not a tilechart module (no SDK_Init/SDK_Exit)");
  }
  OperationTable *table = nullptr;
  const ResultCode result = init(SDK_HANDSHAKE, &table);
  if (result != SDK_OK || table == nullptr) {
    CloseLibrary(library_);
    // A start that reports SDK_OK but hands back no table becomes a memory error, so the exception
    // never carries the success code.
    const ResultCode code = result != SDK_OK ? result : SDK_ERR_MEMORY;
    throw HostError(code, "the module " + path + " failed to start: " + ResultMessage(code));
  }
  table_ = table;
}

Module::~Module() { Unload(); }

void Module::Unload() noexcept {
  // Every chart goes back before SDK_Exit: the module closes none itself.
  while (!charts_.empty()) charts_.back()->Close();
  // exit_ points into the library's own code, so it has to run before the library is closed.
  exit_(table_);
  CloseLibrary(library_);
}

}  // namespace tilechart::host
