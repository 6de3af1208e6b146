// Where the module is looked for by default.
#include <cstdlib>
#include <string>

#include "host/tilechart_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tilechart::host {

std::string DefaultModulePath() {
  if (const char *chosen = std::getenv("TILECHART_MODULE"); chosen != nullptr && *chosen != '\0') {
    return chosen;
  }
#if defined(_WIN32)
  // A bare name: the loader searches the executable's folder first.
  return "tilechart.dll";
#else
  std::string exe(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", exe.data(), exe.size());
  if (length <= 0 || static_cast<size_t>(length) >= exe.size()) return "./tilechart.so";
  exe.resize(static_cast<size_t>(length));
  const size_t slash = exe.rfind('/');
  return exe.substr(0, slash + 1) + "tilechart.so";
#endif
}

}  // namespace tilechart::host
