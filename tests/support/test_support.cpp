/*
 * Puts fixtures under a scratch folder fixed at compile time and gives the platform layer's block
 * and file counts, or 0 without the instrument.
 */
#include "test_support.h"

#include <cstdio>
#include <stdexcept>

namespace tilechart::test {

std::string scratchPath(const std::string &name) {
  return std::string(TC_TEST_SCRATCH) + "/" + name;
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  // An empty vector's data() may be null, so fwrite is skipped; 0 written then equals size 0 and
  // passes.
  const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  if (written != bytes.size()) throw std::runtime_error("short write to " + path);
}

const char *modulePath() { return TC_MODULE_PATH; }

size_t liveBlocks() {
#if defined(TILECHART_HAVE_INSTRUMENT)
  return tcplat_live_blocks();
#else
  return 0;
#endif
}

size_t openFiles() {
#if defined(TILECHART_HAVE_INSTRUMENT)
  return tcplat_open_files();
#else
  return 0;
#endif
}

}  // namespace tilechart::test
