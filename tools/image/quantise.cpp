/*
 * Turns RGBA pixels into one palette index a byte through a chain of libimagequant objects:
 * settings, source image, result, then remapped pixels and palette. Each object is made from the
 * earlier ones and held by a smart pointer, so a throw at any step frees what exists, in reverse
 * order.
 */
#include "tools/image/quantise.h"

#include <libimagequant.h>

#include <memory>
#include <string>

namespace tilechart::image {

namespace {

struct AttrDeleter {
  void operator()(liq_attr *attr) const { liq_attr_destroy(attr); }
};
struct ImageDeleter {
  void operator()(liq_image *image) const { liq_image_destroy(image); }
};
struct ResultDeleter {
  void operator()(liq_result *result) const { liq_result_destroy(result); }
};

[[noreturn]] void Fail(const char *what, liq_error error) {
  throw ImageError(std::string("quantising to 256 colours: ") + what + " failed (error " +
                   std::to_string(static_cast<int>(error)) + ")");
}

}  // namespace

IndexedImage Quantise(const RgbaImage &image) {
  std::unique_ptr<liq_attr, AttrDeleter> attr(liq_attr_create());
  // liq_attr_create reports failure only as null, so the error code is supplied here.
  if (!attr) Fail("setting up", LIQ_OUT_OF_MEMORY);
  if (liq_error e = liq_set_max_colors(attr.get(), 256); e != LIQ_OK) Fail("setting up", e);

  // libimagequant reads the pixels in place, so `image` must outlive `source`. A gamma of 0.0
  // selects the library's default.
  std::unique_ptr<liq_image, ImageDeleter> source(
      liq_image_create_rgba(attr.get(), image.pixels.data(), static_cast<int>(image.width),
                            static_cast<int>(image.height), 0.0));
  if (!source) Fail("reading the image", LIQ_INVALID_POINTER);

  liq_result *raw = nullptr;
  if (liq_error e = liq_image_quantize(source.get(), attr.get(), &raw); e != LIQ_OK) {
    Fail("choosing the palette", e);
  }
  std::unique_ptr<liq_result, ResultDeleter> result(raw);
  if (liq_error e = liq_set_dithering_level(result.get(), 1.0f); e != LIQ_OK) {
    Fail("setting the dithering", e);
  }

  IndexedImage out;
  out.width = image.width;
  out.height = image.height;
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
  out.pixels.resize(size_t{image.width} * image.height);
  if (liq_error e = liq_write_remapped_image(result.get(), source.get(), out.pixels.data(),
                                             out.pixels.size());
      e != LIQ_OK) {
    Fail("remapping the pixels", e);
  }
  // Fetched after remapping, which may still adjust the palette. It belongs to `result`, so the
  // entries are copied out.
  const liq_palette *palette = liq_get_palette(result.get());
  for (unsigned i = 0; i < palette->count && i < 256; ++i) {
    out.palette[i] = {palette->entries[i].r, palette->entries[i].g, palette->entries[i].b};
  }
  return out;
}

}  // namespace tilechart::image
