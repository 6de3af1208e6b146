// The files open through OpenFile: file handle to open file.
//
// File handles are serial numbers, not descriptors, and are never reused,
// so a handle closed twice or kept after closing is recognised as unknown
// even when the system has given its descriptor to another file.
//
// The table itself is guarded by the platform state's mutex; each open file
// has a mutex of its own for its reads, seeks and close, so reads of
// different files (several module instances, each with its own charts) run
// at the same time, while the calls on one file stay whole (a seek and the
// read after it from one caller are that caller's to keep together).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "tilechart/win_shapes.h"

namespace tilechart::platform {

struct OpenFile {
  explicit OpenFile(int fd) : descriptor(fd) {}
  OpenFile(const OpenFile &) = delete;
  OpenFile &operator=(const OpenFile &) = delete;
  // Closes the descriptor if _lclose did not (a table dropped whole).
  ~OpenFile();

  std::mutex mutex;
  int descriptor;  // -1 once closed; read and written under `mutex`
  // Where the next read starts, kept here rather than in the descriptor so
  // that a seek is no system call and a read is one positioned read;
  // under `mutex`.
  int64_t position = 0;
};

class FileTable {
 public:
  // A handle for the open descriptor; HFILE_ERROR when handles ran out.
  HFILE add(int descriptor);

  // The open file, held for the caller; null for an unknown handle.
  std::shared_ptr<OpenFile> find(HFILE file) const;

  // The file being closed, now forgotten; null for an unknown handle.
  std::shared_ptr<OpenFile> remove(HFILE file);

  size_t open() const { return files_.size(); }

 private:
  // Handles start well clear of the standard descriptors and of -1.
  HFILE next_ = 16;
  std::unordered_map<HFILE, std::shared_ptr<OpenFile>> files_;
};

}  // namespace tilechart::platform
