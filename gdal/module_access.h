// The module pool every chart dataset of the process goes through.
//
// Each instance of the pool is entered by one thread at a time (the host
// library's leases see to it), so the driver holds no lock of its own
// around decoding: reads of one dataset or of different datasets on
// several threads run on different instances at once. The pool is loaded
// when the first chart is opened and stays loaded while the driver or any
// dataset holds it.
#pragma once

#include <memory>
#include <string>

#include "host/module_pool.h"
#include "host/tilechart_host.h"

namespace tilechart::gdal {

// The module opens charts with the system's file calls: a path on one of
// GDAL's virtual file systems (/vsimem/, /vsizip/, ...) is out of its reach,
// for reading and for a chart CreateCopy would open once written.
bool OnVirtualFileSystem(const char *path);
inline constexpr char kFileSystemOnly[] =
    "the tilechart module reads chart files from the file system only";

// Where the module is taken from: TILECHART_MODULE when set and not empty;
// else tilechart.so beside this driver library, then ../bin/tilechart.so
// relative to it (the build puts the driver in gdalplugins/ beside bin/).
std::string ModulePath();

// The size of the pool: the configuration option TILECHART_NUM_THREADS (a
// count, or ALL_CPUS), else every core. A value that is no count gives
// every core and a warning.
unsigned PoolSizeFromConfig();

// The threads one multi-block read may decode on: GDAL_NUM_THREADS when set
// (a count or ALL_CPUS), else every instance of the pool; never more than
// the pool has.
unsigned ReadThreadsFromConfig(const host::ModulePool &pool);

// The loaded pool (loading it on first use, of PoolSizeFromConfig()
// instances); throws host::HostError when the module cannot be loaded.
// Safe from any thread.
std::shared_ptr<host::ModulePool> SharedPool();

// Drops the driver's own hold on the pool (datasets still open keep it).
void ReleaseSharedPool();

}  // namespace tilechart::gdal
