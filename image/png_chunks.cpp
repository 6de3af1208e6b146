/*
 * Builds PNG bytes by appending to a vector: PngHead gathers the header fields with PutBig32, then
 * has AppendPngChunks frame them behind the signature.
 */
#include "image/png_chunks.h"

#include <libdeflate.h>

#include <algorithm>

namespace tilechart::image {

void PutBig32(std::vector<uint8_t> &out, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  out.insert(out.end(), bytes, bytes + 4);
}

void AppendPngChunks(std::vector<uint8_t> &out, const char (&type)[5], const uint8_t *data,
                     size_t size) {
  // Runs once even for size 0, giving a 12-byte chunk; exactly 1 GiB gives one chunk with no empty
  // one after it.
  do {
    const size_t part = std::min(size, kPngChunkLimit);
    PutBig32(out, static_cast<uint32_t>(part));
    // The CRC covers the type and data but not the length, so its start is taken after the length
    // is written.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (part != 0) out.insert(out.end(), data, data + part);
    PutBig32(out, libdeflate_crc32(0, out.data() + start, part + 4));
    data += part;
    size -= part;
  } while (size != 0);
}

std::vector<uint8_t> PngHead(uint32_t width, uint32_t height, uint8_t colourType) {
  std::vector<uint8_t> head = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBig32(header, width);
  PutBig32(header, height);
  // 8 bits, the colour type, deflate, adaptive filters, no interlace.
  header.insert(header.end(), {8, colourType, 0, 0, 0});
  // The 13 header bytes become a 25-byte chunk, so the head is 33 bytes.
  AppendPngChunks(head, "IHDR", header.data(), header.size());
  return head;
}

}  // namespace tilechart::image
