// Output files of the commands that write them (`make`, `render`).
//
// The output is written to a temporary file beside its target and renamed
// over the target only when complete, so a failure (a full disk, a file
// size limit, a write error) leaves any earlier file untouched and no
// partial file behind. A target that is one of the command's inputs (the
// same file by device and inode, whatever its name) is refused before
// anything is written. Messages name the file and give the system's reason.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/error.h"

namespace tilechart::tools {

// A write that failed: "<path>: cannot write: No space left on device".
class OutputError : public host::Error {
 public:
  explicit OutputError(const std::string &sentence) : Error(host::ErrorKind::kOutput, sentence) {}
};

class OutputFile {
 public:
  // Checks `target` against `inputs` and creates the temporary file. With
  // `allowStdout`, "-" writes to standard output directly (no temporary
  // file, nothing to rename). Throws UsageError for a refused target and
  // OutputError when the temporary file cannot be made.
  OutputFile(const std::string &target, const std::vector<std::string> &inputs,
             bool allowStdout = false);
  // Removes the temporary file unless Commit() succeeded.
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // For sequential writers (libpng's stdio output). A writer that fails
  // leaves errno set; call Failed() to turn it into an OutputError.
  std::FILE *stream() const noexcept { return stream_; }
  // Bytes at the end of what was written (a file is written either this
  // way or with WriteAt, not both). Throws OutputError.
  void Write(const void *data, size_t size);
  // Bytes at an absolute offset (not for standard output). Throws
  // OutputError.
  void WriteAt(uint64_t offset, const void *data, size_t size);
  // Flushes, syncs and closes the file and renames it over the target.
  // Throws OutputError.
  void Commit();

  // An OutputError for the last failed write, with errno's reason.
  [[noreturn]] void Failed(const std::string &what = "cannot write") const;

  const std::string &target() const noexcept { return target_; }
  bool toStdout() const noexcept { return toStdout_; }

 private:
  std::string target_;
  std::string temporary_;
  std::FILE *stream_ = nullptr;
  bool toStdout_ = false;
  bool committed_ = false;
};

}  // namespace tilechart::tools
