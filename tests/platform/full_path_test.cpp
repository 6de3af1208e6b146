// Proves the path OpenFile reports is formed as a Windows full path: made
// absolute against the current folder, with ".", ".." and doubled
// separators resolved by name.
#include "platform/posix/full_path.h"

#include <gtest/gtest.h>

namespace {

TEST(FullPath, ResolvesAgainstTheCurrentFolderByName) {
  struct Case {
    const char *path;
    const char *expected;
  };
  const Case cases[] = {
      {"/charts/a.bin", "/charts/a.bin"},
      {"a.bin", "/work/run/a.bin"},
      {"./sub//a.bin", "/work/run/sub/a.bin"},
      {"../a.bin", "/work/a.bin"},
      {"/charts/./x/../a.bin", "/charts/a.bin"},
      {"/../../a.bin", "/a.bin"},
      {"sub/", "/work/run/sub"},
      {"", "/work/run"},
      {"/", "/"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(tilechart::platform::fullPath(c.path, "/work/run"), c.expected) << c.path;
  }
}

}  // namespace
