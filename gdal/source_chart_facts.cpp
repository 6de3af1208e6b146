// Margins, scale class and alternative palette from a source's metadata and
// mask.
#include "gdal/source_chart_facts.h"

#include <cpl_string.h>
#include <ogr_geometry.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace tilechart::gdal {
namespace {

// Each fact is recovered whole or not at all: the parsers return nullopt at the first word, vertex
// or mask row they cannot use, and ReadSourceFacts then turns to the next place the margins can
// come from or leaves that fact empty. Margins and neatline are compared as rings in pixel space,
// so the neatline needs the mapping built from the image's corners, while the MARGINS item and the
// mask do not. ChartedCorners runs that mapping the other way, from the margins' pixels to places,
// and expects margins that fit the image. No state is kept between calls.
std::optional<writer::Palette> PaletteFromText(const char *text) {
  if (text == nullptr) return std::nullopt;
  const CPLStringList words(CSLTokenizeString(text));
  if (words.size() != 256) return std::nullopt;
  writer::Palette palette{};
  for (int i = 0; i < 256; ++i) {
    char *end = nullptr;
    const unsigned long word = std::strtoul(words[i], &end, 16);
    // The length test makes every word exactly four bytes, so the value fits even a 32-bit
    // unsigned long and no overflow check is needed.
    if (end == words[i] || *end != '\0' || std::strlen(words[i]) != 8) return std::nullopt;
    // The first two digits become the entry's first byte: FF804000 gives 255, 128, 64, 0.
    palette[static_cast<size_t>(i)] =
        PaletteEntry{static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                     static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
  }
  return palette;
}

// Right and bottom count back from the image's size, so 1 means the last column or row and 0 would
// lie outside. They are compared with the size before the subtractions, which are unsigned and
// would wrap. In an image 100 wide with right 1, left may be at most 98.
bool FitsImage(const Margins &m, uint32_t width, uint32_t height) {
  return m.right >= 1 && m.bottom >= 1 && m.right <= width && m.bottom <= height &&
         m.left < width - m.right && m.top < height - m.bottom;
}

// Only the form is checked here, four whole decimal numbers that fit 32 bits; whether they suit
// this image is left to FitsImage.
std::optional<Margins> MarginsItem(GDALDataset &source) {
  const char *text = source.GetMetadataItem("MARGINS");
  if (text == nullptr) return std::nullopt;
  const CPLStringList words(CSLTokenizeString(text));
  if (words.size() != 4) return std::nullopt;
  uint32_t value[4] = {};
  for (int i = 0; i < 4; ++i) {
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would reject a good number.
    errno = 0;
    const long long v = std::strtoll(words[i], &end, 10);
    if (end == words[i] || *end != '\0' || errno != 0 || v < 0 || v > UINT32_MAX) {
      return std::nullopt;
    }
    value[i] = static_cast<uint32_t>(v);
  }
  return Margins{value[0], value[1], value[2], value[3]};
}

// The neatline's four vertices (top-left, bottom-left, bottom-right,
// top-right) in the source's pixels.
std::optional<host::PixelRing> NeatlinePixels(GDALDataset &source,
                                              const host::Georeference &mapping) {
  const char *wkt = source.GetMetadataItem("NEATLINE");
  if (wkt == nullptr) return std::nullopt;
  OGRGeometry *geometry = nullptr;
  if (OGRGeometryFactory::createFromWkt(wkt, nullptr, &geometry) != OGRERR_NONE) {
    return std::nullopt;
  }
  // The factory hands the geometry to its caller; owning it here frees it on every return below.
  std::unique_ptr<OGRGeometry> owned(geometry);
  const auto *polygon = dynamic_cast<const OGRPolygon *>(geometry);
  // A closed ring of four vertices repeats the first as its fifth point, hence 5; the loop reads
  // the first four.
  if (polygon == nullptr || polygon->getExteriorRing() == nullptr ||
      polygon->getExteriorRing()->getNumPoints() != 5) {
    return std::nullopt;
  }
  host::PixelRing ring{};
  for (int i = 0; i < 4; ++i) {
    const OGRLinearRing *r = polygon->getExteriorRing();
    // WKT has x as longitude and y as latitude, while the mapping takes latitude first. One vertex
    // it cannot place discards the whole neatline.
    const auto pixel = mapping.ToPixel({r->getY(i), r->getX(i)});
    if (!pixel) return std::nullopt;
    ring[static_cast<size_t>(i)] = *pixel;
  }
  return ring;
}

// The neatline the margins give (through the corner pixels' centres,
// clamped to the image's edges), as the chart describes it.
host::PixelRing RingOf(const Margins &m, uint32_t width, uint32_t height) {
  // In an image 100 wide, left 10 and right 1 give columns 10.5 and 99.5. The margins must have
  // passed FitsImage, since width - m.right is unsigned.
  const double left = std::min(m.left + 0.5, static_cast<double>(width));
  const double top = std::min(m.top + 0.5, static_cast<double>(height));
  const double right = std::min(width - m.right + 0.5, static_cast<double>(width));
  const double bottom = std::min(height - m.bottom + 0.5, static_cast<double>(height));
  return {host::PixelPoint{left, top}, host::PixelPoint{left, bottom},
          host::PixelPoint{right, bottom}, host::PixelPoint{right, top}};
}

// Vertices are compared index by index, so both rings must start at the top left and run the same
// way round; the same rectangle listed from another vertex does not agree.
bool RingsAgree(const host::PixelRing &a, const host::PixelRing &b) {
  for (size_t i = 0; i < 4; ++i) {
    if (std::hypot(a[i].x - b[i].x, a[i].y - b[i].y) > 0.5) return false;
  }
  return true;
}

// Undoes RingOf: floor takes a pixel's centre back to its index, so in an image 100 wide the
// columns 10.5 and 99.5 become left 10 and right 100 - 99 = 1.
std::optional<Margins> MarginsOfRing(const host::PixelRing &ring, uint32_t width, uint32_t height) {
  // An upright rectangle of pixels: both left vertices on one column, ...
  if (std::fabs(ring[0].x - ring[1].x) > 0.5 || std::fabs(ring[2].x - ring[3].x) > 0.5 ||
      std::fabs(ring[0].y - ring[3].y) > 0.5 || std::fabs(ring[1].y - ring[2].y) > 0.5) {
    return std::nullopt;
  }
  const auto column = [](double x) { return std::floor(x); };
  const double left = column(ring[0].x), top = column(ring[0].y);
  const double right = column(ring[2].x), bottom = column(ring[1].y);
  // Tested while still double, because converting a negative value to an unsigned integer is
  // undefined.
  if (left < 0 || top < 0 || right > width || bottom > height) return std::nullopt;
  const Margins m{static_cast<uint32_t>(left), static_cast<uint32_t>(top),
                  width - static_cast<uint32_t>(right), height - static_cast<uint32_t>(bottom)};
  if (!FitsImage(m, width, height)) return std::nullopt;
  return m;
}

// The valid pixels of the mask (or alpha band) when they are a rectangle
// that leaves part of the image out.
std::optional<Margins> MarginsOfMask(GDALDataset &source) {
  GDALRasterBand *band = source.GetRasterBand(1);
  GDALRasterBand *mask = nullptr;
  const int count = source.GetRasterCount();
  // An alpha band in fourth place is read directly. Otherwise a mask counts only when it belongs
  // to the whole dataset and does not come from a nodata value.
  if (count == 4 && source.GetRasterBand(4)->GetColorInterpretation() == GCI_AlphaBand) {
    mask = source.GetRasterBand(4);
  } else if ((band->GetMaskFlags() & GMF_PER_DATASET) != 0 &&
             (band->GetMaskFlags() & GMF_NODATA) == 0) {
    mask = band->GetMaskBand();
  }
  if (mask == nullptr) return std::nullopt;
  const int width = source.GetRasterXSize(), height = source.GetRasterYSize();
  std::vector<uint8_t> row(static_cast<size_t>(width));
  long long left = width, right = -1, top = height, bottom = -1, valid = 0;
  for (int y = 0; y < height; ++y) {
    if (mask->RasterIO(GF_Read, 0, y, width, 1, row.data(), width, 1, GDT_Byte, 0, 0, nullptr) !=
        CE_None) {
      return std::nullopt;
    }
    for (int x = 0; x < width; ++x) {
      // Any value but zero is valid, so partly transparent pixels belong to the charted area.
      if (row[static_cast<size_t>(x)] == 0) continue;
      ++valid;
      left = std::min<long long>(left, x), right = std::max<long long>(right, x);
      top = std::min<long long>(top, y), bottom = std::max<long long>(bottom, y);
    }
  }
  // The bounding box holds as many pixels as were counted only when it has no gaps: a 3 x 2 box
  // with one pixel masked counts 5, not 6, and is refused. The counts are 64-bit because a large
  // raster's area can exceed 32 bits.
  if (valid == 0 || valid != (right - left + 1) * (bottom - top + 1)) return std::nullopt;
  const Margins m{static_cast<uint32_t>(left), static_cast<uint32_t>(top),
                  static_cast<uint32_t>(width - right), static_cast<uint32_t>(height - bottom)};
  // These margins span the full image, so the mask says nothing about a smaller charted area.
  if (m.left == 0 && m.top == 0 && m.right == 1 && m.bottom == 1) return std::nullopt;
  return m;
}

}  // namespace

SourceFacts ReadSourceFacts(GDALDataset &source, const host::CornerTies &imageCorners) {
  SourceFacts facts;
  const uint32_t width = static_cast<uint32_t>(source.GetRasterXSize());
  const uint32_t height = static_cast<uint32_t>(source.GetRasterYSize());
  std::optional<host::PixelRing> neatline;
  // Corners that cannot make a mapping cost only the neatline; the other facts are still read.
  try {
    neatline = NeatlinePixels(source, host::Georeference(imageCorners, width, height));
  } catch (const host::GeoreferenceError &) {
  }
  const std::optional<Margins> item = MarginsItem(source);
  // FitsImage must come first, as RingOf relies on it. An item that fits but contradicts the
  // neatline is dropped in the neatline's favour.
  if (item && FitsImage(*item, width, height) &&
      (!neatline || RingsAgree(*neatline, RingOf(*item, width, height)))) {
    facts.margins = item;
  } else if (neatline) {
    facts.margins = MarginsOfRing(*neatline, width, height);
  }
  if (!facts.margins) facts.margins = MarginsOfMask(source);

  if (const char *scale = source.GetMetadataItem("SCALE_CLASS")) {
    char *end = nullptr;
    const long value = std::strtol(scale, &end, 10);
    // strtol returns its largest or smallest value on overflow, which the range test refuses, so
    // errno need not be read.
    if (end != scale && *end == '\0' && value >= 0 && value <= 255) {
      facts.scaleClass = static_cast<int>(value);
    }
  }
  const char *palette = source.GetMetadataItem("PALETTE");
  // The band count is tested before band 1 is fetched. A missing or malformed ALT_PALETTE leaves
  // the fact empty.
  if (source.GetRasterCount() == 1 && source.GetRasterBand(1)->GetColorTable() != nullptr &&
      palette != nullptr && EQUAL(palette, "TILE")) {
    facts.altPalette = PaletteFromText(source.GetMetadataItem("ALT_PALETTE"));
  }
  return facts;
}

// Margins must satisfy FitsImage, or the unsigned subtractions wrap. Nothing is caught here, so a
// GeoreferenceError from the mapping reaches the caller.
host::CornerTies ChartedCorners(const host::CornerTies &imageCorners, uint32_t width,
                                uint32_t height, const Margins &m) {
  const host::Georeference mapping(imageCorners, width, height);
  // Columns and rows pair up in the ties' order: top left, bottom left, top right, bottom right.
  // This differs from a PixelRing, which goes round the rectangle.
  const double columns[4] = {static_cast<double>(m.left), static_cast<double>(m.left),
                             static_cast<double>(width - m.right),
                             static_cast<double>(width - m.right)};
  const double rows[4] = {static_cast<double>(m.top), static_cast<double>(height - m.bottom),
                          static_cast<double>(m.top), static_cast<double>(height - m.bottom)};
  host::CornerTies ties = imageCorners;
  for (size_t i = 0; i < 4; ++i) {
    const host::PixelPoint centre{columns[i] + 0.5, rows[i] + 0.5};
    const auto geo = mapping.ToGeo(centre);
    // One corner without a place gives up all four, so charted and image corners are never mixed.
    if (!geo) return imageCorners;  // kept as they were
    ties[i] = {centre, *geo};
  }
  return ties;
}

}  // namespace tilechart::gdal
