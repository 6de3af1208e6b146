#include "platform/posix/file_table.h"

#include <climits>

namespace tilechart::platform {

HFILE FileTable::add(int descriptor) {
  if (next_ == INT_MAX) return HFILE_ERROR;
  const HFILE file = next_++;
  files_.emplace(file, descriptor);
  return file;
}

std::optional<int> FileTable::descriptorOf(HFILE file) const {
  const auto found = files_.find(file);
  if (found == files_.end()) return std::nullopt;
  return found->second;
}

std::optional<int> FileTable::remove(HFILE file) {
  const auto found = files_.find(file);
  if (found == files_.end()) return std::nullopt;
  const int descriptor = found->second;
  files_.erase(found);
  return descriptor;
}

}  // namespace tilechart::platform
