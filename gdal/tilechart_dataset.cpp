// Opening a chart for GDAL, describing it and reading its tiles as blocks.
#include "gdal/tilechart_dataset.h"

#include <cpl_string.h>

#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "gdal/chart_georeference.h"
#include "gdal/module_access.h"

namespace tilechart::gdal {
namespace {

uint32_t WordAt(const GByte *bytes, size_t offset) {
  uint32_t word = 0;
  std::memcpy(&word, bytes + offset, sizeof word);
  return word;  // little-endian, as the build machines are
}

// A header text as UTF-8 (the file holds 8-bit Latin-1 text).
std::string TextItem(const char (&field)[SDK_TEXT_FIELD_SIZE]) {
  const std::string text(field, strnlen(field, sizeof field));
  if (CPLIsUTF8(text.c_str(), -1)) return text;
  char *utf8 = CPLRecode(text.c_str(), CPL_ENC_ISO8859_1, CPL_ENC_UTF8);
  std::string recoded = utf8 != nullptr ? utf8 : text;
  CPLFree(utf8);
  return recoded;
}

std::string Hex(uint32_t value) { return CPLSPrintf("0x%08" PRIX32, value); }
std::string Decimal(uint64_t value) { return CPLSPrintf("%" PRIu64, value); }

GDALColorTable ColourTable(const ChartInfo &info, PaletteChoice choice) {
  GDALColorTable table(GPI_RGB);
  for (int i = 0; i < 256; ++i) {
    const PaletteEntry &tile = info.tilePalette[i];
    const PaletteEntry &alt = info.altPalette[i];
    GDALColorEntry entry{};
    entry.c4 = 255;
    switch (choice) {
      case PaletteChoice::kTile:
        entry.c1 = tile.red, entry.c2 = tile.green, entry.c3 = tile.blue;
        break;
      case PaletteChoice::kAlt:
        entry.c1 = alt.red, entry.c2 = alt.green, entry.c3 = alt.blue;
        break;
      case PaletteChoice::kGray:  // altPalette's fourth byte is the gray level
        entry.c1 = entry.c2 = entry.c3 = alt.fourth;
        break;
    }
    table.SetColorEntry(i, &entry);
  }
  return table;
}

// Why a chart the module opened still cannot be a GDAL raster; empty when it
// can.
std::string RasterRefusal(const ChartInfo &info) {
  if (info.imageWidth == 0 || info.imageHeight == 0) {
    return "the image is empty (" + Decimal(info.imageWidth) + " x " + Decimal(info.imageHeight) +
           " pixels)";
  }
  if (info.imageWidth > INT_MAX || info.imageHeight > INT_MAX) {
    return "the image of " + Decimal(info.imageWidth) + " x " + Decimal(info.imageHeight) +
           " pixels is too large";
  }
  if (info.tileWidth == 0 || info.tileHeight == 0) {
    return "the tiles are empty (" + Decimal(info.tileWidth) + " x " + Decimal(info.tileHeight) +
           " pixels)";
  }
  if (uint64_t{info.tileWidth} * info.tileHeight > SDK_PIXEL_ROOM) {
    return "tiles of " + Decimal(info.tileWidth) + " x " + Decimal(info.tileHeight) +
           " pixels cannot be decoded (at most " + Decimal(SDK_PIXEL_ROOM) + " pixels a tile)";
  }
  if (uint64_t{info.tilesAcross} * info.tileWidth < info.imageWidth ||
      uint64_t{info.tilesDown} * info.tileHeight < info.imageHeight) {
    return "the grid of " + Decimal(info.tilesAcross) + " x " + Decimal(info.tilesDown) +
           " tiles of " + Decimal(info.tileWidth) + " x " + Decimal(info.tileHeight) +
           " pixels does not cover the image of " + Decimal(info.imageWidth) + " x " +
           Decimal(info.imageHeight) + " pixels";
  }
  return {};
}

}  // namespace

int ChartDataset::Identify(GDALOpenInfo *openInfo) {
  if (openInfo->fpL == nullptr || openInfo->nHeaderBytes < 12) return FALSE;
  const uint32_t kind = WordAt(openInfo->pabyHeader, offsetof(ChartHeader, fileKind));
  const uint32_t version = WordAt(openInfo->pabyHeader, offsetof(ChartHeader, formatVersion));
  if (kind != SDK_FILE_KIND || version < SDK_MIN_VERSION || version > SDK_MAX_VERSION) return FALSE;
  if (openInfo->nHeaderBytes < SDK_HEADER_SIZE) openInfo->TryToIngest(SDK_HEADER_SIZE);
  return openInfo->nHeaderBytes >= SDK_HEADER_SIZE ? TRUE : FALSE;
}

GDALDataset *ChartDataset::Open(GDALOpenInfo *openInfo) {
  if (!Identify(openInfo)) return nullptr;
  const char *path = openInfo->pszFilename;
  if (openInfo->eAccess == GA_Update) {
    CPLError(CE_Failure, CPLE_NotSupported, "%s: tilechart charts can only be opened read-only",
             path);
    return nullptr;
  }
  if (STARTS_WITH(path, "/vsi")) {
    CPLError(CE_Failure, CPLE_NotSupported,
             "%s: the tilechart module reads chart files from the file system only", path);
    return nullptr;
  }
  const char *option = CSLFetchNameValueDef(openInfo->papszOpenOptions, "PALETTE", "TILE");
  PaletteChoice palette = PaletteChoice::kTile;
  if (EQUAL(option, "ALT")) {
    palette = PaletteChoice::kAlt;
  } else if (EQUAL(option, "GRAY")) {
    palette = PaletteChoice::kGray;
  } else if (!EQUAL(option, "TILE")) {
    CPLError(CE_Failure, CPLE_IllegalArg, "%s: PALETTE=%s: expected TILE, ALT or GRAY", path,
             option);
    return nullptr;
  }

  // GCPS=YES (the default) publishes the corners as GCPs always, beside any
  // geotransform; AUTO only where no geotransform fits them.
  const char *gcpOption = CSLFetchNameValueDef(openInfo->papszOpenOptions, "GCPS", "YES");
  if (!EQUAL(gcpOption, "YES") && !EQUAL(gcpOption, "AUTO")) {
    CPLError(CE_Failure, CPLE_IllegalArg, "%s: GCPS=%s: expected YES or AUTO", path, gcpOption);
    return nullptr;
  }

  std::unique_ptr<ChartDataset> dataset(new ChartDataset());
  try {
    ModuleLock lock(ModuleMutex());
    dataset->module_ = SharedModule();
    dataset->chart_ = std::make_unique<host::Chart>(*dataset->module_, path);
  } catch (const host::HostError &e) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s: %s", path, e.what());
    return nullptr;
  } catch (const std::bad_alloc &) {
    CPLError(CE_Failure, CPLE_OutOfMemory, "%s: out of memory", path);
    return nullptr;
  }
  if (const std::string refusal = RasterRefusal(dataset->chart_->info()); !refusal.empty()) {
    CPLError(CE_Failure, CPLE_NotSupported, "%s: %s", path, refusal.c_str());
    return nullptr;
  }
  dataset->Describe(palette, EQUAL(gcpOption, "YES"));
  dataset->SetDescription(path);
  return dataset.release();
}

ChartDataset::~ChartDataset() {
  FlushCache(true);
  ModuleLock lock(ModuleMutex());
  chart_.reset();
  module_.reset();
}

void ChartDataset::Describe(PaletteChoice palette, bool alwaysGcps) {
  const host::ChartDescription &description = chart_->description();
  const ChartInfo &info = description.info;
  nRasterXSize = static_cast<int>(info.imageWidth);
  nRasterYSize = static_cast<int>(info.imageHeight);
  eAccess = GA_ReadOnly;
  SetBand(1, new ChartBand(this, ColourTable(info, palette)));

  // Georeference: the four corners as tie points in WGS 84 (the file names
  // no datum), and a geotransform where an affine map fits them.
  srs_.SetWellKnownGeogCS("WGS84");
  srs_.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  static const char *const kCornerNames[4] = {"top-left", "bottom-left", "top-right",
                                              "bottom-right"};
  const auto points = CornerTiePoints(info);
  gcpIds_.clear();
  for (int i = 0; i < 4; ++i) gcpIds_.emplace_back(std::to_string(i + 1));
  gcps_.assign(4, GDAL_GCP{});
  for (size_t i = 0; i < 4; ++i) {
    gcps_[i].pszId = gcpIds_[i].data();
    gcps_[i].pszInfo = const_cast<char *>(kCornerNames[i]);
    gcps_[i].dfGCPPixel = points[i].pixel;
    gcps_[i].dfGCPLine = points[i].line;
    gcps_[i].dfGCPX = points[i].longitude;
    gcps_[i].dfGCPY = points[i].latitude;
    gcps_[i].dfGCPZ = 0;
  }

  SetMetadataItem("DATUM_ASSUMED", "WGS84");
  SetMetadataItem("DATUM_NOTE",
                  "the file carries no datum; the corners are taken as WGS 84 latitude and "
                  "longitude");
  SetMetadataItem("CORNER_PIXEL_CONVENTION",
                  "each corner is the centre of its corner pixel (column + 0.5, row + 0.5)");
  if (const auto fit = FitAffine(points)) {
    SetMetadataItem("GEOTRANSFORM_MAX_RESIDUAL_PIXELS", CPLSPrintf("%.6g", fit->maxResidualPixels));
    if (fit->maxResidualPixels < kGeotransformTolerancePixels) {
      hasGeotransform_ = true;
      for (size_t i = 0; i < 6; ++i) geotransform_[i] = fit->transform[i];
    }
    if (const auto neatline = NeatlineWkt(info, fit->transform)) {
      SetMetadataItem("NEATLINE", neatline->c_str());
    }
  }

  SetMetadataItem("PRIMARY_TEXT", TextItem(info.primaryText).c_str());
  SetMetadataItem("SECONDARY_TEXT", TextItem(info.secondaryText).c_str());
  SetMetadataItem("FILE_KIND", Decimal(info.fileKind).c_str());
  SetMetadataItem("FORMAT_VERSION", Decimal(info.formatVersion).c_str());
  SetMetadataItem("SCALE_DENOMINATOR", Decimal(info.scaleDenominator).c_str());
  SetMetadataItem("SCALE", info.scaleDenominator == 0
                               ? "unknown"
                               : ("1:" + Decimal(info.scaleDenominator)).c_str());
  SetMetadataItem("AUX_CLASS_BITS", Hex(info.auxClassBits).c_str());
  const host::CellCode cell = host::DecodeCellCode(description.cellCode);
  SetMetadataItem("CELL_CODE", Hex(description.cellCode).c_str());
  SetMetadataItem("CELL_LATITUDE", Decimal(cell.latitude).c_str());
  SetMetadataItem("CELL_WEST_LONGITUDE", Decimal(cell.westLongitude).c_str());
  SetMetadataItem("CELL_LATITUDE_EIGHTHS", Decimal(cell.latitudeEighths).c_str());
  SetMetadataItem("CELL_LONGITUDE_EIGHTHS", Decimal(cell.longitudeEighths).c_str());
  SetMetadataItem("MARGINS", CPLSPrintf("%" PRId32 " %" PRId32 " %" PRId32 " %" PRId32,
                                        static_cast<int32_t>(info.insets[SDK_INSET_LEFT]),
                                        static_cast<int32_t>(info.insets[SDK_INSET_TOP]),
                                        static_cast<int32_t>(info.insets[SDK_INSET_RIGHT]),
                                        static_cast<int32_t>(info.insets[SDK_INSET_BOTTOM])));
  SetMetadataItem("TILE_GRID", (Decimal(info.tilesAcross) + " " + Decimal(info.tilesDown)).c_str());
  SetMetadataItem("VERTICAL_PADDING", CPLSPrintf("%" PRId32, description.verticalPadding));
  SetMetadataItem("AUX_VALUE_1", Decimal(info.auxValue1).c_str());
  SetMetadataItem("AUX_VALUE_2", Decimal(info.auxValue2).c_str());
  SetMetadataItem("INFO_WORD_1", Hex(info.infoWord1).c_str());
  SetMetadataItem("INFO_WORD_2", Hex(info.infoWord2).c_str());
  SetMetadataItem("INFO_WORD_3_LOW", Hex(info.infoWord3Low).c_str());
  SetMetadataItem("INFO_WORD_3_TOP", Hex(info.infoWord3Top).c_str());
  SetMetadataItem("PACKED_LOW", Hex(info.packedLow).c_str());
  SetMetadataItem("PACKED_HIGH", Hex(info.packedHigh).c_str());
  // Without a geotransform the GCPs are the only georeference: always kept.
  if (hasGeotransform_ && !alwaysGcps) {
    gcps_.clear();
    gcpIds_.clear();
  }
  const char *paletteName = palette == PaletteChoice::kTile  ? "TILE"
                            : palette == PaletteChoice::kAlt ? "ALT"
                                                             : "GRAY";
  SetMetadataItem("PALETTE", paletteName);
}

CPLErr ChartDataset::GetGeoTransform(double *transform) {
  if (!hasGeotransform_) return CE_Failure;
  std::memcpy(transform, geotransform_, sizeof geotransform_);
  return CE_None;
}

const OGRSpatialReference *ChartDataset::GetSpatialRef() const {
  return hasGeotransform_ ? &srs_ : nullptr;
}

int ChartDataset::GetGCPCount() { return static_cast<int>(gcps_.size()); }

const OGRSpatialReference *ChartDataset::GetGCPSpatialRef() const {
  return gcps_.empty() ? nullptr : &srs_;
}

const GDAL_GCP *ChartDataset::GetGCPs() { return gcps_.empty() ? nullptr : gcps_.data(); }

ChartBand::ChartBand(ChartDataset *dataset, GDALColorTable colours) : colours_(std::move(colours)) {
  poDS = dataset;
  nBand = 1;
  eDataType = GDT_Byte;
  nBlockXSize = static_cast<int>(dataset->chart_->info().tileWidth);
  nBlockYSize = static_cast<int>(dataset->chart_->info().tileHeight);
}

CPLErr ChartBand::IReadBlock(int blockColumn, int blockRow, void *buffer) {
  auto *dataset = static_cast<ChartDataset *>(poDS);
  host::Tile tile;
  host::TileOutcome outcome;
  try {
    ModuleLock lock(ModuleMutex());
    outcome = dataset->chart_->CheckTile(blockColumn, blockRow, &tile);
  } catch (const std::exception &e) {  // the lock itself
    CPLError(CE_Failure, CPLE_AppDefined, "%s: column %d, row %d: %s", dataset->GetDescription(),
             blockColumn, blockRow, e.what());
    return CE_Failure;
  }
  if (!outcome.ok()) {
    CPLError(CE_Failure, CPLE_FileIO, "%s: %s", dataset->GetDescription(),
             outcome.Describe().c_str());
    return CE_Failure;
  }
  // The tile holds its rows bottom row first; a GDAL block is top row first.
  const size_t width = static_cast<size_t>(nBlockXSize);
  const size_t height = static_cast<size_t>(nBlockYSize);
  auto *out = static_cast<GByte *>(buffer);
  for (size_t y = 0; y < height; ++y) {
    std::memcpy(out + y * width, tile.pixels.data() + (height - 1 - y) * width, width);
  }
  return CE_None;
}

}  // namespace tilechart::gdal
