// Walking a raw deflate stream block by block, without producing its
// output, to find where its final block starts and where the stream ends,
// to the bit. The parallel PNG encoder needs both to join streams made
// apart into one: the final flag is cleared and the stream padded to a byte
// boundary with an empty stored block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tilechart::image {

struct DeflateStreamEnd {
  // Bit offset (from the first byte's lowest bit) of the final block's
  // header, whose first bit is the final flag.
  uint64_t finalBlockBit = 0;
  // Bit offset just past the final block's end-of-block code.
  uint64_t endBit = 0;
};

// Nothing when `data` is not one complete deflate stream ending with a
// final block in its last byte; a malformed stream never reads outside
// `data`.
std::optional<DeflateStreamEnd> FindDeflateStreamEnd(const uint8_t *data, size_t size);

}  // namespace tilechart::image
