// The fully expanded form of a path, as OpenFile reports it.
#pragma once

#include <string>

namespace tilechart::platform {

// Makes `path` absolute against `currentFolder` and resolves ".", ".." and
// repeated separators by name alone (links are not followed), the way a
// Windows full path is formed.
std::string fullPath(const std::string &path, const std::string &currentFolder);

}  // namespace tilechart::platform
