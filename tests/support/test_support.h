// Shared helpers of the test programs: where fixtures go, how they are
// written, and the platform accounting every test checks at its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/instrument.h"
#include "tilechart/tilechart.h"

namespace tilechart::test {

// A path for a fixture file, unique to the running test program and `name`.
std::string scratchPath(const std::string &name);

// Writes `bytes` to `path`, replacing the file.
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes);

// Path of the built plug-in, as a host would load it.
const char *modulePath();

// Live blocks and open files of the platform layer; both 0 where the
// platform layer has no accounting (Windows).
size_t liveBlocks();
size_t openFiles();

}  // namespace tilechart::test
