/*
 * Ties each descriptor to a shared OpenFile, so removing a handle closes nothing while another
 * caller still holds the file: the last pointer dropped closes what is still open.
 */
#include "platform/posix/file_table.h"

#include <unistd.h>

#include <climits>

namespace tcplat {

OpenFile::~OpenFile() {
  if (descriptor >= 0) close(descriptor);
}

HFILE FileTable::add(int descriptor) {
  if (next_ == INT_MAX) return HFILE_ERROR;
  auto file = std::make_shared<OpenFile>(descriptor);
  try {
    // The insertion can throw; next_ moves on only after it succeeds, so a failed add uses up no
    // handle.
    files_.emplace(next_, file);
  } catch (...) {
    // The caller still owns the descriptor and closes it.
    file->descriptor = -1;
    throw;
  }
  return next_++;
}

std::shared_ptr<OpenFile> FileTable::find(HFILE file) const {
  const auto found = files_.find(file);
  return found == files_.end() ? nullptr : found->second;
}

std::shared_ptr<OpenFile> FileTable::remove(HFILE file) {
  const auto found = files_.find(file);
  if (found == files_.end()) return nullptr;
  std::shared_ptr<OpenFile> open = std::move(found->second);
  files_.erase(found);
  return open;
}

}  // namespace tcplat
