// The module's one decompression call: a whole zlib stream into a room of
// known size.
#pragma once

#include <cstdint>

#include "tilechart/tilechart.h"

namespace tilechart {

// Inflates the zlib stream `source` (length bytes) into `room` bytes at
// `destination`. SDK_OK when the whole stream, check value included, fits;
// SDK_ERR_MEMORY when the decompressor's memory cannot be had; SDK_ERR_DATA
// for everything else. A stream that ends early is fine; bytes after its
// end are ignored.
ResultCode InflateTile(uint8_t *destination, uint32_t room, const uint8_t *source,
                       uint32_t length);

}  // namespace tilechart
