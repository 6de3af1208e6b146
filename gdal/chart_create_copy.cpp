// Checking a source raster, then copying it into a chart band by band.
#include "gdal/chart_create_copy.h"

#include <cpl_string.h>
#include <cpl_vsi.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gdal/chart_file_output.h"
#include "gdal/module_access.h"
#include "gdal/source_chart_facts.h"
#include "gdal/source_preparation.h"
#include "gdal/tilechart_dataset.h"
#include "host/formatting.h"
#include "host/georeference.h"
#include "image/quantise.h"
#include "writer/chart_writer.h"

namespace tilechart::gdal {

const char kCreationOptionList[] =
    "<CreationOptionList>"
    "  <Option name='BLOCKXSIZE' type='int' default='256' description='Tile width in pixels'/>"
    "  <Option name='BLOCKYSIZE' type='int' default='240' description='Tile height in pixels "
    "(at most 64471 pixels a tile)'/>"
    "  <Option name='VERSION' type='int' min='1' max='11' default='10' "
    "description='Chart format version'/>"
    "  <Option name='PRIMARY_TEXT' type='string' description='The chart title (at most 127 "
    "bytes in Latin-1; default the source metadata item of that name)'/>"
    "  <Option name='SECONDARY_TEXT' type='string' description='The second text, likewise'/>"
    "  <Option name='SCALE_CLASS' type='int' min='0' max='255' default='0' "
    "description='Scale class byte: 1-3 give 1:24000, 4 gives 1:25000, 8 gives 1:100000'/>"
    "  <Option name='WARP' type='boolean' default='YES' description='Warp a source whose "
    "georeference four corners cannot hold (another projection: they would misplace its "
    "interior by more than half a pixel) to WGS 84 latitude and longitude first; NO keeps "
    "its grid and four corners, with a warning'/>"
    "</CreationOptionList>";

namespace {

// A source or an option CreateCopy refuses: the message of its CPLError.
class Refusal : public host::Error {
 public:
  explicit Refusal(const std::string &sentence) : Error(host::ErrorKind::kInput, sentence) {}
};

enum class Layout { kPalette, kColour };  // colour: RGB or RGBA

Layout SourceLayout(GDALDataset &source) {
  const int bands = source.GetRasterCount();
  for (int b = 1; b <= bands; ++b) {
    GDALRasterBand *band = source.GetRasterBand(b);
    if (band->GetRasterDataType() != GDT_Byte) {
      throw Refusal(std::string("band ") + std::to_string(b) + " holds " +
                    GDALGetDataTypeName(band->GetRasterDataType()) +
                    " values; a chart holds bytes (convert with -ot Byte -scale)");
    }
  }
  if (bands == 1 && source.GetRasterBand(1)->GetColorTable() != nullptr) return Layout::kPalette;
  if (bands == 3 || bands == 4) return Layout::kColour;
  if (bands == 1) {
    throw Refusal(
        "its one band has no colour table; a chart needs a palette band, or three or four "
        "bands of red, green, blue (and alpha)");
  }
  throw Refusal("it has " + std::to_string(bands) +
                " bands; a chart is made from one palette band, or three or four bands of red, "
                "green, blue (and alpha)");
}

writer::Palette PaletteOf(const GDALColorTable &table) {
  writer::Palette palette{};  // entries beyond the table's stay black
  const int count = std::min(table.GetColorEntryCount(), 256);
  for (int i = 0; i < count; ++i) {
    GDALColorEntry rgb{};
    table.GetColorEntryAsRGB(i, &rgb);
    palette[static_cast<size_t>(i)] =
        PaletteEntry{static_cast<uint8_t>(rgb.c3), static_cast<uint8_t>(rgb.c2),
                     static_cast<uint8_t>(rgb.c1), 0};
  }
  return palette;
}

writer::Palette PaletteOf(const image::RgbPalette &colours) {
  writer::Palette palette{};
  for (size_t i = 0; i < palette.size(); ++i) {
    palette[i] = PaletteEntry{colours[i].blue, colours[i].green, colours[i].red, 0};
  }
  return palette;
}

int IntegerOption(char **options, const char *name, int fallback, int low, int high) {
  const char *given = CSLFetchNameValue(options, name);
  if (given == nullptr) return fallback;
  char *end = nullptr;
  errno = 0;
  const long value = std::strtol(given, &end, 10);
  if (end == given || *end != '\0' || errno != 0 || value < low || value > high) {
    throw Refusal(std::string(name) + "=" + given + ": expected a whole number from " +
                  std::to_string(low) + " to " + std::to_string(high));
  }
  return static_cast<int>(value);
}

// A text for a header field: the option, else the source's metadata item of
// the same name, in Latin-1 as the file holds it.
std::string TextOption(char **options, const char *name, GDALDataset &source) {
  const char *given = CSLFetchNameValue(options, name);
  if (given == nullptr) given = source.GetMetadataItem(name);
  if (given == nullptr) return {};
  std::string offending;
  const std::optional<std::string> latin1 = host::Utf8AsLatin1(given, &offending);
  if (!latin1) {
    throw Refusal(std::string(name) + " holds " + offending +
                  ", which Latin-1 cannot hold; a chart's texts are Latin-1 (the first 256 "
                  "characters of Unicode)");
  }
  const std::string &text = *latin1;
  if (text.size() >= SDK_TEXT_FIELD_SIZE) {
    throw Refusal(std::string(name) + " holds " + std::to_string(text.size()) + " bytes; at most " +
                  std::to_string(SDK_TEXT_FIELD_SIZE - 1) + " fit");
  }
  return text;
}

// WARP=YES (the default) or NO.
bool WarpOption(char **options) {
  const char *given = CSLFetchNameValue(options, "WARP");
  if (given == nullptr) return true;
  if (EQUAL(given, "YES") || EQUAL(given, "TRUE") || EQUAL(given, "ON") || EQUAL(given, "1")) {
    return true;
  }
  if (EQUAL(given, "NO") || EQUAL(given, "FALSE") || EQUAL(given, "OFF") || EQUAL(given, "0")) {
    return false;
  }
  throw Refusal(std::string("WARP=") + given + ": expected YES or NO");
}

// The header of the chart: geometry, texts, class, corners; the palette
// follows once known.
// `grid` is the raster copied (the source, or its warped view); texts come
// from the source itself.
writer::ChartBuilder Settings(GDALDataset &source, GDALDataset &grid, char **options,
                              const host::CornerTies &corners, const SourceFacts &facts) {
  const int tileWidth = IntegerOption(options, "BLOCKXSIZE", 256, 1, SDK_PIXEL_ROOM);
  const int tileHeight = IntegerOption(options, "BLOCKYSIZE", 240, 1, SDK_PIXEL_ROOM);
  if (int64_t{tileWidth} * tileHeight > SDK_PIXEL_ROOM) {
    throw Refusal("tiles of " + std::to_string(tileWidth) + " x " + std::to_string(tileHeight) +
                  " pixels hold more than the " + std::to_string(SDK_PIXEL_ROOM) +
                  " a decoded tile can hold");
  }
  const int version =
      IntegerOption(options, "VERSION", 10, SDK_MIN_VERSION, static_cast<int>(SDK_MAX_VERSION));
  const int scaleClass =
      IntegerOption(options, "SCALE_CLASS", facts.scaleClass.value_or(0), 0, 255);

  writer::ChartBuilder settings(static_cast<uint32_t>(version));
  settings.Header().layoutFlags |= 1u;  // margins follow from the corner pixels: none
  settings.Header().mapClass = static_cast<uint32_t>(scaleClass);
  settings.SetTexts(TextOption(options, "PRIMARY_TEXT", source),
                    TextOption(options, "SECONDARY_TEXT", source));
  const auto width = static_cast<uint32_t>(grid.GetRasterXSize());
  const auto height = static_cast<uint32_t>(grid.GetRasterYSize());
  settings.SetGeometry(width, height, static_cast<uint32_t>(tileWidth),
                       static_cast<uint32_t>(tileHeight));
  if (!writer::GridFitsIndex(settings.Header().tilesAcross, settings.Header().tilesDown)) {
    throw Refusal("the image of " + std::to_string(width) + " x " + std::to_string(height) +
                  " pixels needs more tiles than a chart can index; use larger tiles");
  }
  // The corners tie pixel centres (the charted area's corner pixels, which
  // give the chart its margins).
  for (int i = 0; i < 4; ++i) {
    const host::CornerTie &c = corners[static_cast<size_t>(i)];
    settings.SetCorner(i, writer::CornerFromDegrees(c.geo.latitude, c.geo.longitude,
                                                    static_cast<uint32_t>(c.pixel.y),
                                                    static_cast<uint32_t>(c.pixel.x)));
  }
  return settings;
}

// Reports progress; throws when the user interrupts.
class Interrupted : public host::Error {
 public:
  Interrupted() : Error(host::ErrorKind::kInterrupted, "interrupted by the user") {}
};

void Progress(GDALProgressFunc progress, void *data, double done) {
  if (!progress(done, nullptr, data)) throw Interrupted();
}

// Reads rows [top, top + rows) of `bands` bands into `buffer`, `step`
// bytes a pixel.
void ReadRows(GDALDataset &source, int top, int rows, int bands, int step, uint8_t *buffer) {
  int bandMap[4] = {1, 2, 3, 4};
  const int width = source.GetRasterXSize();
  if (source.RasterIO(GF_Read, 0, top, width, rows, buffer, width, rows, GDT_Byte, bands, bandMap,
                      step, static_cast<GSpacing>(step) * width, 1, nullptr) != CE_None) {
    throw Refusal(std::string("reading rows ") + std::to_string(top) + " to " +
                  std::to_string(top + rows - 1) +
                  " of the source failed: " + CPLGetLastErrorMsg());
  }
}

void CopyPalette(GDALDataset &source, writer::ChartBuilder &settings, const std::string &target,
                 GDALProgressFunc progress, void *data,
                 const std::optional<writer::Palette> &altPalette) {
  settings.SetTilePalette(PaletteOf(*source.GetRasterBand(1)->GetColorTable()));
  if (altPalette) settings.SetAltPalette(*altPalette);
  ChartFileOutput out(settings, target);
  const int width = source.GetRasterXSize(), height = source.GetRasterYSize();
  std::vector<uint8_t> band(static_cast<size_t>(width) * settings.Header().tileHeight);
  for (int top = 0; top < height;) {
    const auto rows = static_cast<int>(out.NextBandRows());
    ReadRows(source, top, rows, 1, 1, band.data());
    out.WriteBand(band.data(), static_cast<size_t>(width), static_cast<uint32_t>(rows));
    top += rows;
    Progress(progress, data, 0.95 * top / height);
  }
  out.Finish();
}

// Two passes over the source, a band of tile rows at a time: the first
// chooses the palette, the second reduces each band to it.
void CopyQuantised(GDALDataset &source, writer::ChartBuilder &settings, const std::string &target,
                   GDALProgressFunc progress, void *data) {
  const int width = source.GetRasterXSize(), height = source.GetRasterYSize();
  const int tileHeight = static_cast<int>(settings.Header().tileHeight);
  // Red, green and blue only, the alpha bytes left at 255: a chart is
  // opaque, and the quantiser is given opaque pixels.
  constexpr int bands = 3;
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * 4 * static_cast<size_t>(tileHeight), 255);
  image::PaletteQuantiser quantiser(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  for (int top = 0; top < height;) {
    const int rows = std::min(height - top, tileHeight);
    ReadRows(source, top, rows, bands, 4, rgba.data());
    quantiser.AddRows(rgba.data(), static_cast<uint32_t>(rows));
    top += rows;
    Progress(progress, data, 0.4 * top / height);
  }
  settings.SetTilePalette(PaletteOf(quantiser.ChoosePalette()));

  ChartFileOutput out(settings, target);
  std::vector<uint8_t> indices(static_cast<size_t>(width) * static_cast<size_t>(tileHeight));
  for (int top = 0; top < height;) {
    const auto rows = static_cast<int>(out.NextBandRows());
    ReadRows(source, top, rows, bands, 4, rgba.data());
    quantiser.Remap(rgba.data(), static_cast<uint32_t>(rows), indices.data());
    out.WriteBand(indices.data(), static_cast<size_t>(width), static_cast<uint32_t>(rows));
    top += rows;
    Progress(progress, data, 0.4 + 0.55 * top / height);
  }
  out.Finish();
}

// A TileChart source opened anew as its palette band in the tile palette
// (open options RGBA=NO, PALETTE=TILE); null for any other source.
GDALDatasetUniquePtr ChartIndices(GDALDataset &source) {
  if (dynamic_cast<ChartDataset *>(&source) == nullptr) return nullptr;
  const char *const drivers[] = {"TileChart", nullptr};
  const char *const palette[] = {"RGBA=NO", "PALETTE=TILE", nullptr};
  return GDALDatasetUniquePtr(GDALDataset::Open(
      source.GetDescription(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, palette));
}

bool SameFile(const std::string &a, const std::string &b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace

GDALDataset *CreateChartCopy(const char *path, GDALDataset *source, int /*strict*/, char **options,
                             GDALProgressFunc progress, void *progressData) {
  if (progress == nullptr) progress = GDALDummyProgress;
  const std::string target = path;
  // Beside the target, so the rename stays on one file system.
  const std::string temporary = target + CPLSPrintf(".%ld.partial", static_cast<long>(getpid()));
  bool started = false;
  try {
    if (source->GetRasterXSize() < 1 || source->GetRasterYSize() < 1 ||
        source->GetRasterCount() < 1) {
      throw Refusal("it holds no pixels");
    }
    if (OnVirtualFileSystem(path)) {
      throw Refusal(std::string(kFileSystemOnly) + "; write the chart to a file");
    }
    if (SameFile(source->GetDescription(), target)) {
      throw Refusal("the output is the input; write the chart to another file");
    }
    // A chart is copied from its palette band and tile palette, whichever
    // bands and palette it was opened with.
    GDALDatasetUniquePtr indices = ChartIndices(*source);
    GDALDataset &given = indices ? *indices : *source;  // `source` stays for the messages
    const Layout layout = SourceLayout(given);
    std::string why;
    const std::optional<PreparedSource> prepared =
        PrepareSource(given, WarpOption(options), layout == Layout::kPalette, &why);
    if (!prepared) throw Refusal(why);
    const host::CornerTies &corners = prepared->corners;
    if (const std::string problem = host::CornerProblem(corners); !problem.empty()) {
      throw Refusal("its corners cannot georeference a chart: " + problem);
    }
    GDALDataset &from = *prepared->dataset;  // the warped view, where one was needed
    // Margins, scale class and alternative palette, where the copy keeps
    // the source's grid.
    SourceFacts facts;
    if (!prepared->warped) facts = ReadSourceFacts(given, corners);
    const host::CornerTies charted =
        facts.margins ? ChartedCorners(corners, static_cast<uint32_t>(from.GetRasterXSize()),
                                       static_cast<uint32_t>(from.GetRasterYSize()), *facts.margins)
                      : corners;
    writer::ChartBuilder settings = Settings(given, from, options, charted, facts);
    Progress(progress, progressData, 0.0);

    started = true;
    if (layout == Layout::kPalette) {
      CopyPalette(from, settings, temporary, progress, progressData, facts.altPalette);
    } else {
      CopyQuantised(from, settings, temporary, progress, progressData);
    }
    if (VSIRename(temporary.c_str(), target.c_str()) != 0) {
      throw Refusal("cannot rename " + temporary + " to " + target + ": " + std::strerror(errno));
    }
    started = false;
    Progress(progress, progressData, 1.0);
  } catch (const std::bad_alloc &) {
    if (started) VSIUnlink(temporary.c_str());
    CPLError(CE_Failure, CPLE_OutOfMemory, "%s: out of memory making the chart", path);
    return nullptr;
  } catch (const Interrupted &e) {
    if (started) VSIUnlink(temporary.c_str());
    CPLError(CE_Failure, CPLE_UserInterrupt, "%s: %s", path, e.what());
    return nullptr;
  } catch (const writer::ChartTooLarge &e) {
    if (started) VSIUnlink(temporary.c_str());
    CPLError(CE_Failure, CPLE_NotSupported,
             "%s: the chart would not fit the 32-bit file offsets of the format (%s)", path,
             e.what());
    return nullptr;
  } catch (const std::exception &e) {
    if (started) VSIUnlink(temporary.c_str());
    CPLError(CE_Failure, CPLE_AppDefined, "%s: cannot make a chart of %s: %s", path,
             source->GetDescription(), e.what());
    return nullptr;
  }
  const char *const drivers[] = {"TileChart", nullptr};
  return GDALDataset::Open(path, GDAL_OF_RASTER | GDAL_OF_READONLY, drivers);
}

}  // namespace tilechart::gdal
