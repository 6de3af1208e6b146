/*
 * Wraps one libdeflate compressor, reused from tile to tile, that turns each buffer into a
 * complete zlib stream in a single call.
 */
#include "writer/tile_compressor.h"

#include <libdeflate.h>

#include <string>

#include "host/error.h"

namespace tilechart::writer {

void TileCompressor::Deleter::operator()(libdeflate_compressor *compressor) const noexcept {
  libdeflate_free_compressor(compressor);
}

TileCompressor::TileCompressor(int level) {
  // Checked first because libdeflate also returns null for a bad level, which would read as lack
  // of memory below.
  if (level < kMinTileLevel || level > kMaxTileLevel) {
    throw host::Error(host::ErrorKind::kUsage,
                      "the tiles' compression level must be 0 to 12, not " + std::to_string(level));
  }
  compressor_.reset(libdeflate_alloc_compressor(level));
  if (!compressor_) throw host::Error(host::ErrorKind::kSystem, "no memory for a tile compressor");
}

TileCompressor::~TileCompressor() = default;

void TileCompressor::Compress(const std::vector<uint8_t> &data, std::vector<uint8_t> &out) {
  // Grown to the worst case, then cut to the stream's real length; a vector passed again keeps its
  // capacity.
  out.resize(libdeflate_zlib_compress_bound(compressor_.get(), data.size()));
  const size_t size =
      libdeflate_zlib_compress(compressor_.get(), data.data(), data.size(), out.data(), out.size());
  // The bound is libdeflate's own: a stream always fits in it.
  if (size == 0)
    throw host::Error(host::ErrorKind::kSystem, "libdeflate could not compress a tile");
  out.resize(size);
}

}  // namespace tilechart::writer
