// Partial output files removed when the process is told to stop.
//
// A file being written under a temporary name (where it cannot be made
// unnamed) is registered here while it exists. On SIGINT, SIGTERM or SIGHUP
// every registered file is unlinked and the signal then ends the process as
// it would have. The handler is installed only for signals whose disposition
// is still the default, so a host that handles them itself (a desktop
// program loading the GDAL driver) keeps its own behaviour.
#pragma once

#include <string>

namespace tilechart::writer {

// One registered partial file; unregisters on destruction.
class PartialFile {
 public:
  PartialFile() = default;
  // Registers `path` (false, with nothing registered, when the table of
  // partial files is full or the path too long: the file is then only
  // removed by the normal ways out).
  explicit PartialFile(const std::string &path);
  ~PartialFile();
  PartialFile(const PartialFile &) = delete;
  PartialFile &operator=(const PartialFile &) = delete;

  // Forgets the file (it was renamed into place or removed).
  void Release();

 private:
  int slot_ = -1;
};

}  // namespace tilechart::writer
