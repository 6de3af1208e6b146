// What a chart copy keeps of its source beyond pixels and corners: the
// charted area's margins, the scale class and the alternative palette, from
// what GDAL carries of a chart (its metadata, which a GeoTIFF keeps, and its
// mask or alpha band).
#pragma once

#include <gdal_priv.h>

#include <cstdint>
#include <optional>

#include "host/georeference.h"
#include "writer/chart_writer.h"

namespace tilechart::gdal {

// As the MARGINS item: left and top are the first column and row of the
// charted area, width - right and height - bottom its last.
struct Margins {
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t right = 0;
  uint32_t bottom = 0;
};

struct SourceFacts {
  std::optional<Margins> margins;
  std::optional<int> scaleClass;  // the SCALE_CLASS item
  // The ALT_PALETTE item (256 entries of eight hex digits: blue, green,
  // red, fourth byte), where the source is a palette band whose colour
  // table is its chart's tile palette (the PALETTE item says TILE).
  std::optional<writer::Palette> altPalette;
};

// The margins come from MARGINS where they fit the image (and the NEATLINE
// item, when there is one, lies on them within half a pixel: a cut-out of
// a chart keeps a MARGINS item that no longer fits), else from NEATLINE,
// else from the mask or alpha band where its valid pixels are a rectangle.
// `imageCorners` places the source's image (its corner pixels' centres).
SourceFacts ReadSourceFacts(GDALDataset &source, const host::CornerTies &imageCorners);

// The ties at the charted area's corner pixels (which give a chart its
// margins), placed by the mapping through `imageCorners`.
host::CornerTies ChartedCorners(const host::CornerTies &imageCorners, uint32_t width,
                                uint32_t height, const Margins &margins);

}  // namespace tilechart::gdal
