// libdeflate as the module's inflater: one decompressor for the whole
// initialisation, reused for every tile (decodes never overlap).
//
// libdeflate's fast path writes whole words ahead of its output, up to a few
// hundred bytes past the stream's last byte while room remains. The pixel
// area beyond a stream's output must keep what the allocation left there,
// so the stream is inflated into a landing area of the inflater's own and
// only the bytes it produced are copied to the destination.

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>

#include "tile/decompress.h"

namespace tilechart {

struct LibdeflateInflater {
  libdeflate_decompressor *decompressor;
  uint8_t landing[kLibdeflateMaxRoom];
};

LibdeflateInflater *CreateLibdeflateInflater() {
  auto *inflater = static_cast<LibdeflateInflater *>(std::malloc(sizeof(LibdeflateInflater)));
  if (inflater == nullptr) return nullptr;
  inflater->decompressor = libdeflate_alloc_decompressor();
  if (inflater->decompressor == nullptr) {
    std::free(inflater);
    return nullptr;
  }
  return inflater;
}

void DestroyLibdeflateInflater(LibdeflateInflater *inflater) {
  if (inflater == nullptr) return;
  libdeflate_free_decompressor(inflater->decompressor);
  std::free(inflater);
}

ResultCode InflateWithLibdeflate(LibdeflateInflater *inflater, uint8_t *destination, uint32_t room,
                                 const uint8_t *source, uint32_t length) {
  if (inflater == nullptr) return SDK_ERR_MEMORY;
  // A room beyond the landing area: only the landing area's worth can be
  // taken, and a stream that needs more does not fit.
  const size_t avail = room < kLibdeflateMaxRoom ? room : kLibdeflateMaxRoom;
  // The _ex form with both counts asked for: a stream that ends before the
  // room is full succeeds, and bytes after the stream's end are left unread.
  size_t consumed = 0;
  size_t produced = 0;
  const libdeflate_result result = libdeflate_zlib_decompress_ex(
      inflater->decompressor, source, length, inflater->landing, avail, &consumed, &produced);
  if (result != LIBDEFLATE_SUCCESS) return SDK_ERR_DATA;
  if (produced != 0) std::memcpy(destination, inflater->landing, produced);
  return SDK_OK;
}

#if defined(TILECHART_INFLATE_LIBDEFLATE)
namespace {

LibdeflateInflater *moduleInflater = nullptr;

}  // namespace

ResultCode StartDecompressor() {
  // One initialisation at a time: an inflater left by an earlier one is
  // replaced, not leaked.
  StopDecompressor();
  moduleInflater = CreateLibdeflateInflater();
  return moduleInflater != nullptr ? SDK_OK : SDK_ERR_MEMORY;
}

void StopDecompressor() {
  DestroyLibdeflateInflater(moduleInflater);
  moduleInflater = nullptr;
}

ResultCode InflateTile(uint8_t *destination, uint32_t room, const uint8_t *source,
                       uint32_t length) {
  return InflateWithLibdeflate(moduleInflater, destination, room, source, length);
}
#endif

}  // namespace tilechart
