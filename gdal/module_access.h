// The one module every chart dataset of the process goes through.
//
// The module shares one scratch block between all its charts, so calls into
// it must never overlap: every call the driver makes (open, tile, close)
// holds ModuleLock. The module is loaded when the first chart is opened and
// stays loaded while the driver or any dataset holds it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "host/tilechart_host.h"

namespace tilechart::gdal {

// The module opens charts with the system's file calls: a path on one of
// GDAL's virtual file systems (/vsimem/, /vsizip/, ...) is out of its reach,
// for reading and for a chart CreateCopy would open once written.
bool OnVirtualFileSystem(const char *path);
inline constexpr char kFileSystemOnly[] =
    "the tilechart module reads chart files from the file system only";

// Serialises every call into the module.
std::mutex &ModuleMutex();
using ModuleLock = std::lock_guard<std::mutex>;

// Where the module is taken from: TILECHART_MODULE when set and not empty;
// else tilechart.so beside this driver library, then ../bin/tilechart.so
// relative to it (the build puts the driver in gdalplugins/ beside bin/).
std::string ModulePath();

// The loaded module (loading it on first use); throws host::HostError when
// it cannot be loaded. Call with ModuleLock held.
std::shared_ptr<host::Module> SharedModule();

// Drops the driver's own hold on the module (datasets still open keep it).
// Call with ModuleLock held.
void ReleaseSharedModule();

}  // namespace tilechart::gdal
