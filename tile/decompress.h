// The module's one decompression call: a whole zlib stream into a room of
// known size, and the decompressor that serves it for one initialisation.
//
// Two inflaters can stand behind InflateTile: libdeflate's one-shot zlib
// decompression (the default of both builds) and zlib's `uncompress`.
// TILECHART_INFLATE picks one at configure time. zlib is always linked;
// libdeflate is linked natively always, and in the Windows build when it is
// the inflater; where both are, both are reachable by name so their results
// can be compared.
#pragma once

#include <cstdint>

#include "tilechart/tilechart.h"

namespace tilechart {

// Inflates the zlib stream `source` (length bytes) into `room` bytes at
// `destination` with the build's inflater. SDK_OK when the whole stream,
// check value included, fits; SDK_ERR_MEMORY when the decompressor's memory
// cannot be had (or StartDecompressor has not run); SDK_ERR_DATA for
// everything else. A stream that ends early is fine; bytes after its end
// are ignored.
ResultCode InflateTile(uint8_t *destination, uint32_t room, const uint8_t *source, uint32_t length);

// The decompressor's lifetime follows the module's: SDK_Init starts it
// (SDK_ERR_MEMORY when its memory cannot be had, and then nothing is left
// behind), SDK_Exit and every failing SDK_Init stop it. Stopping twice, or
// without a start, does nothing. With zlib there is nothing to hold.
ResultCode StartDecompressor();
void StopDecompressor();

// zlib's `uncompress`, mapped as InflateTile maps it.
ResultCode InflateWithZlib(uint8_t *destination, uint32_t room, const uint8_t *source,
                           uint32_t length);

#if defined(TILECHART_HAVE_LIBDEFLATE)
// libdeflate's zlib decompression. An inflater holds its decompressor and a
// landing area of kLibdeflateMaxRoom bytes (rooms beyond it are taken as
// that size); null when its memory cannot be had.
struct LibdeflateInflater;
inline constexpr uint32_t kLibdeflateMaxRoom = SDK_PIXEL_ROOM;
LibdeflateInflater *CreateLibdeflateInflater();
void DestroyLibdeflateInflater(LibdeflateInflater *inflater);

// Like InflateWithZlib, and writes nothing past the stream's own output; a
// null inflater gives SDK_ERR_MEMORY, every failure SDK_ERR_DATA (and the
// destination is then left untouched).
ResultCode InflateWithLibdeflate(LibdeflateInflater *inflater, uint8_t *destination, uint32_t room,
                                 const uint8_t *source, uint32_t length);
#endif

}  // namespace tilechart
