/*
 * Joins a relative path to the folder, then walks it part by part with a stack of names, so the
 * result ends in a slash only when it is the root.
 */
#include "platform/posix/full_path.h"

#include <vector>

namespace tilechart::platform {

std::string fullPath(const std::string &path, const std::string &currentFolder) {
  const std::string joined =
      !path.empty() && path.front() == '/' ? path : currentFolder + "/" + path;

  // Folder /a/b with path ../c//./d leaves a, c and d here, giving /a/c/d.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string part = joined.substr(start, end - start);
    if (part == "..") {
      // Above the root stays at the root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }

  std::string result;
  for (const std::string &part : parts) result += "/" + part;
  return result.empty() ? "/" : result;
}

}  // namespace tilechart::platform
