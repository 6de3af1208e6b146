// The pieces of a PNG file the image library's own writers share: the
// signature and header, and chunks framed with their length and CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tilechart::image {

// IDAT chunks are cut to this size at most.
inline constexpr size_t kPngChunkLimit = size_t{1} << 30;

// Appends `value` most significant byte first.
void PutBig32(std::vector<uint8_t> &out, uint32_t value);

// Appends chunks of `type` holding `data`, cut into chunks of 1 GiB at
// most (one chunk, possibly empty, for less).
void AppendPngChunks(std::vector<uint8_t> &out, const char (&type)[5], const uint8_t *data,
                     size_t size);

// The signature and IHDR chunk of an 8-bit, non-interlaced image of PNG
// colour type `colourType`.
std::vector<uint8_t> PngHead(uint32_t width, uint32_t height, uint8_t colourType);

}  // namespace tilechart::image
