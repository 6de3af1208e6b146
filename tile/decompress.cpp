#include "tile/decompress.h"

#include <zlib.h>

namespace tilechart {

ResultCode InflateWithZlib(uint8_t *destination, uint32_t room, const uint8_t *source,
                           uint32_t length) {
  uLongf produced = room;
  switch (uncompress(destination, &produced, source, length)) {
    case Z_OK:
      return SDK_OK;
    case Z_MEM_ERROR:
      return SDK_ERR_MEMORY;
    default:
      return SDK_ERR_DATA;
  }
}

#if !defined(TILECHART_INFLATE_LIBDEFLATE)
// zlib's one-shot call sets up and frees its own stream state on every
// call: nothing lives between decodes.
ResultCode StartDecompressor() { return SDK_OK; }

void StopDecompressor() {}

ResultCode InflateTile(uint8_t *destination, uint32_t room, const uint8_t *source,
                       uint32_t length) {
  return InflateWithZlib(destination, room, source, length);
}
#endif

}  // namespace tilechart
