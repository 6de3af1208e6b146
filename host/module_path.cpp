// Where the module is looked for by default.
#include <cstdlib>
#include <string>

#include "host/tilechart_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace tilechart::host {
namespace {

#if defined(_WIN32)
constexpr const char *kModuleName = "tilechart.dll";
constexpr char kSeparator = '\\';
#else
constexpr const char *kModuleName = "tilechart.so";
constexpr char kSeparator = '/';
#endif

// Tells only that something has this name: a folder passes too, and whether it loads as a module
// is left to the loader.
bool Exists(const std::string &path) {
#if defined(_WIN32)
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  return access(path.c_str(), F_OK) == 0;
#endif
}

// The folder part of a file's path, with its trailing separator.
std::string FolderOf(const std::string &file) {
  // Either slash counts on every platform: "/opt/a/b" gives "/opt/a/", and a bare name gives an
  // empty string.
  const size_t slash = file.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

}  // namespace

// Tries TILECHART_MODULE, then the folder itself, then its sibling bin: for "/opt/a/lib" that is
// "/opt/a/lib/tilechart.so", then "/opt/a/lib/../bin/tilechart.so".
std::string ModulePathFor(const std::string &folder) {
  // A variable set to nothing counts as unset. A chosen path is returned unchecked, so a wrong one
  // fails at loading instead of falling back to another module.
  if (const char *chosen = std::getenv("TILECHART_MODULE"); chosen != nullptr && *chosen != '\0') {
    return chosen;
  }
  std::string base = folder;
  if (!base.empty() && base.back() != '/' && base.back() != '\\') base += kSeparator;
  const std::string beside = base + kModuleName;
  if (Exists(beside)) return beside;
  const std::string bin = base + ".." + kSeparator + "bin" + kSeparator + kModuleName;
  if (Exists(bin)) return bin;
  // Found in neither place: the first candidate is still returned, so the load error has a path to
  // name.
  return beside;
}

std::string ExecutableFolder() {
#if defined(_WIN32)
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A length equal to the buffer size means the path was cut short.
  if (length == 0 || length >= MAX_PATH) return {};
  return FolderOf(std::string(path, length));
#else
  std::string exe(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", exe.data(), exe.size());
  // readlink cuts a long path silently and adds no terminator, so a full buffer is treated as a
  // failure and the string is trimmed to the length returned.
  if (length <= 0 || static_cast<size_t>(length) >= exe.size()) return {};
  exe.resize(static_cast<size_t>(length));
  return FolderOf(exe);
#endif
}

std::string FolderOfCode(const void *address) {
#if defined(_WIN32)
  HMODULE library = nullptr;
  // The handle is only borrowed: the reference count stays unchanged, so no FreeLibrary must
  // follow.
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &library)) {
    return {};
  }
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(library, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return FolderOf(std::string(path, length));
#else
  Dl_info where{};
  if (dladdr(address, &where) == 0 || where.dli_fname == nullptr) return {};
  const std::string folder = FolderOf(where.dli_fname);
  // A library known by a bare name still gets a folder, since empty means failure here.
  return folder.empty() ? std::string("./") : folder;
#endif
}

std::string DefaultModulePath() {
  const std::string folder = ExecutableFolder();
#if defined(_WIN32)
  // A bare name lets the loader search the executable's folder first.
  if (folder.empty()) return kModuleName;
#else
  if (folder.empty()) return std::string("./") + kModuleName;
#endif
  return ModulePathFor(folder);
}

}  // namespace tilechart::host
