// The files open through OpenFile: file handle to descriptor.
//
// File handles are serial numbers, not descriptors, and are never reused,
// so a handle closed twice or kept after closing is recognised as unknown
// even when the system has given its descriptor to another file.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>

#include "tilechart/win_shapes.h"

namespace tilechart::platform {

class FileTable {
 public:
  // A handle for the open descriptor; HFILE_ERROR when handles ran out.
  HFILE add(int descriptor);

  std::optional<int> descriptorOf(HFILE file) const;

  // The descriptor of a file being closed, now forgotten.
  std::optional<int> remove(HFILE file);

  size_t open() const { return files_.size(); }

 private:
  // Handles start well clear of the standard descriptors and of -1.
  HFILE next_ = 16;
  std::unordered_map<HFILE, int> files_;
};

}  // namespace tilechart::platform

// Transitional: the former name of the namespace, for code written
// before the rename; to be removed once every branch uses the new one.
namespace tcplat = tilechart::platform;
