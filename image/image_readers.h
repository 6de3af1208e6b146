// The two readers behind OpenImage, and what they share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "image/image_read.h"

namespace tilechart::image {

// How a PNG's image data is inflated: ahead, on a thread of its own
// (image/png_inflate_ahead.h), or by libpng itself as it reads; the
// pixels and the failures are the same.
enum class PngInflation { kAhead, kByLibpng };

// Each takes `file` positioned at its start and closes it.
std::unique_ptr<ImageReader> OpenPng(std::FILE *file, const std::string &name,
                                     const ImageLimits &limits,
                                     PngInflation inflation = PngInflation::kAhead);
std::unique_ptr<ImageReader> OpenJpeg(std::FILE *file, const std::string &name,
                                      const ImageLimits &limits);

// Throws ImageError unless a width x height image has pixels and lies
// within the limits.
void CheckImageSize(const std::string &name, uint64_t width, uint64_t height,
                    const ImageLimits &limits);

// A colour of alpha `alpha` laid over white.
inline uint8_t OverWhite(uint8_t value, uint8_t alpha) {
  return static_cast<uint8_t>((uint32_t{value} * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// RGBA pixels laid over white in place, left opaque.
void LayOverWhite(uint8_t *rgba, size_t pixels);

}  // namespace tilechart::image
