// Output files of the programs that write them (`make`, `render`, GDAL's
// CreateCopy).
//
// The output only ever appears whole. Where the file system allows it
// (Linux's O_TMPFILE) the file is written unnamed in the target's folder
// and linked into place when complete, so that nothing is left behind
// whatever stops the process, SIGKILL and a power cut included. Elsewhere it
// is written under a hidden temporary name beside the target
// (".NAME.partial-XXXXXX"), which is removed on every failure, on
// destruction, and on SIGINT, SIGTERM or SIGHUP (writer/partial_files.h).
// Either way the complete file replaces the target with one rename, so a
// failure (a full disk, a file size limit, a write error) leaves any earlier
// file untouched. A target that is one of the inputs (the same file by device
// and inode, whatever its name) is refused before anything is written.
// Messages name the file and give the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "writer/partial_files.h"

namespace tilechart::writer {

// A refused target or a failed write: "<path>: cannot write: No space left
// on device".
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class OutputNaming {
  kUnnamedFirst,  // O_TMPFILE where the file system has it, else a hidden name
  kHiddenName,    // always a hidden temporary name
};

class OutputFile {
 public:
  // Checks `target` against `inputs` and creates the file to write. With
  // `allowStdout`, "-" writes to standard output directly (nothing to
  // rename). Throws OutputError for a refused target or when the file
  // cannot be made.
  OutputFile(const std::string &target, const std::vector<std::string> &inputs,
             bool allowStdout = false, OutputNaming naming = OutputNaming::kUnnamedFirst);
  // Removes what was written unless Commit() succeeded.
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // Bytes at the end of what was written (a file is written either this
  // way or with WriteAt, not both). Throws OutputError.
  void Write(const void *data, size_t size);
  // Bytes at an absolute offset (not for standard output). Throws
  // OutputError.
  void WriteAt(uint64_t offset, const void *data, size_t size);
  // Syncs and closes the file and puts it in place of the target. Throws
  // OutputError.
  void Commit();

  const std::string &target() const noexcept { return target_; }
  bool toStdout() const noexcept { return toStdout_; }
  // Whether the file is being written unnamed (nothing of it can be left).
  bool unnamed() const noexcept { return unnamed_; }
  // The hidden temporary name, empty when unnamed or on standard output.
  const std::string &temporaryName() const noexcept { return temporary_; }

 private:
  [[noreturn]] void Failed(int error, const std::string &what = "cannot write") const;
  void PlaceHidden();
  void PlaceUnnamed();

  std::string target_;
  std::string folder_;
  std::string temporary_;
  std::unique_ptr<PartialFile> partial_;
  int fd_ = -1;
  bool toStdout_ = false;
  bool unnamed_ = false;
  bool committed_ = false;
};

}  // namespace tilechart::writer
