// Checking a source raster, then copying it into a chart through the one
// raster-to-chart pipeline `make` shares (writer/raster_chart.h).
#include "gdal/chart_create_copy.h"

#include <cpl_string.h>
#include <cpl_vsi.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gdal/module_access.h"
#include "gdal/source_chart_facts.h"
#include "gdal/source_preparation.h"
#include "gdal/tilechart_dataset.h"
#include "host/chart_geometry.h"
#include "host/formatting.h"
#include "host/georeference.h"
#include "writer/chart_writer.h"
#include "writer/output_file.h"
#include "writer/raster_chart.h"
#include "writer/row_source.h"

namespace tilechart::gdal {

const char kCreationOptionList[] =
    "<CreationOptionList>"
    "  <Option name='BLOCKXSIZE' type='int' default='256' description='Tile width in pixels'/>"
    "  <Option name='BLOCKYSIZE' type='int' default='240' description='Tile height in pixels "
    "(at least 23 and at most 64471 pixels a tile)'/>"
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
  const int version =
      IntegerOption(options, "VERSION", 10, SDK_MIN_VERSION, static_cast<int>(SDK_MAX_VERSION));
  // The rules `make` applies to --tile, in the same words.
  std::string problem = host::NewChartTileProblem(
      static_cast<uint64_t>(grid.GetRasterXSize()), static_cast<uint64_t>(grid.GetRasterYSize()),
      static_cast<uint64_t>(tileWidth), static_cast<uint64_t>(tileHeight),
      static_cast<uint32_t>(version));
  if (problem.empty()) {
    problem = writer::BandMemoryProblem(static_cast<uint32_t>(grid.GetRasterXSize()),
                                        static_cast<uint32_t>(tileHeight));
  }
  if (!problem.empty()) {
    throw Refusal("BLOCKXSIZE=" + std::to_string(tileWidth) +
                  " BLOCKYSIZE=" + std::to_string(tileHeight) + ": " + problem);
  }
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

// The source's rows for the pipeline: its palette band as it is, or red,
// green and blue with alpha 255 (a chart is opaque, and the quantiser is
// given opaque pixels).
class DatasetRows : public writer::RowSource {
 public:
  DatasetRows(GDALDataset &source, Layout layout) : source_(source), layout_(layout) {}

  uint32_t width() const override { return static_cast<uint32_t>(source_.GetRasterXSize()); }
  uint32_t height() const override { return static_cast<uint32_t>(source_.GetRasterYSize()); }
  bool indexed() const override { return layout_ == Layout::kPalette; }
  writer::Palette palette() const override {
    return PaletteOf(*source_.GetRasterBand(1)->GetColorTable());
  }

  void ReadRows(uint8_t *out, uint32_t rows) override {
    const int bands = indexed() ? 1 : 3;
    const int step = indexed() ? 1 : 4;
    const int width = source_.GetRasterXSize();
    if (!indexed()) std::memset(out, 255, size_t{rows} * static_cast<size_t>(width) * 4);
    int bandMap[3] = {1, 2, 3};
    if (source_.RasterIO(GF_Read, 0, top_, width, static_cast<int>(rows), out, width,
                         static_cast<int>(rows), GDT_Byte, bands, bandMap, step,
                         static_cast<GSpacing>(step) * width, 1, nullptr) != CE_None) {
      throw Refusal(std::string("reading rows ") + std::to_string(top_) + " to " +
                    std::to_string(top_ + static_cast<int>(rows) - 1) +
                    " of the source failed: " + CPLGetLastErrorMsg());
    }
    top_ += static_cast<int>(rows);
  }
  void Rewind() override { top_ = 0; }

 private:
  GDALDataset &source_;
  Layout layout_;
  int top_ = 0;
};

// Copies the source through the pipeline into `target`, which appears only
// when complete. Progress: the palette copy runs to 95 %; a reduction to
// 256 colours counts colours to 40 % and writes tiles to 95 %.
void CopyToChart(GDALDataset &source, Layout layout, const writer::ChartBuilder &settings,
                 const std::optional<writer::Palette> &altPalette, const std::string &target,
                 GDALProgressFunc progress, void *data) {
  DatasetRows rows(source, layout);
  writer::OutputFile file(target, {source.GetDescription()});
  writer::RasterChartOptions pipeline;
  pipeline.altPalette = altPalette;
  const bool indexed = rows.indexed();
  pipeline.progress = [progress, data, indexed](writer::RasterPass pass, uint32_t done,
                                                uint32_t total) {
    const double part = total == 0 ? 1.0 : static_cast<double>(done) / total;
    if (indexed) {
      Progress(progress, data, 0.95 * part);
    } else if (pass == writer::RasterPass::kCountingColours) {
      Progress(progress, data, 0.4 * part);
    } else {
      Progress(progress, data, 0.4 + 0.55 * part);
    }
  };
  writer::WriteRasterChart(rows, settings, writer::FileSink(file), pipeline);
  file.Commit();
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

    CopyToChart(from, layout, settings, facts.altPalette, target, progress, progressData);
    Progress(progress, progressData, 1.0);
  } catch (const std::bad_alloc &) {
    CPLError(CE_Failure, CPLE_OutOfMemory, "%s: out of memory making the chart", path);
    return nullptr;
  } catch (const Interrupted &e) {
    CPLError(CE_Failure, CPLE_UserInterrupt, "%s: %s", path, e.what());
    return nullptr;
  } catch (const writer::ChartTooLarge &e) {
    CPLError(CE_Failure, CPLE_NotSupported,
             "%s: the chart would not fit the 32-bit file offsets of the format (%s)", path,
             e.what());
    return nullptr;
  } catch (const std::exception &e) {
    CPLError(CE_Failure, CPLE_AppDefined, "%s: cannot make a chart of %s: %s", path,
             source->GetDescription(), e.what());
    return nullptr;
  }
  const char *const drivers[] = {"TileChart", nullptr};
  return GDALDataset::Open(path, GDAL_OF_RASTER | GDAL_OF_READONLY, drivers);
}

}  // namespace tilechart::gdal
