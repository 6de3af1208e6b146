// Opening a chart for GDAL, describing it and reading its tiles as blocks.
#include "gdal/tilechart_dataset.h"

#include <cpl_string.h>

#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "gdal/chart_bands.h"
#include "gdal/module_access.h"
#include "gdal/rational_georeference.h"
#include "host/chart_geometry.h"
#include "host/formatting.h"
#include "host/georeference.h"

namespace tilechart::gdal {
namespace {

uint32_t WordAt(const GByte *bytes, size_t offset) {
  uint32_t word = 0;
  std::memcpy(&word, bytes + offset, sizeof word);
  return word;  // little-endian, as the build machines are
}

std::string Decimal(uint64_t value) { return CPLSPrintf("%" PRIu64, value); }

GDALColorTable ColourTable(const ChartInfo &info, PaletteChoice choice) {
  GDALColorTable table(GPI_RGB);
  const host::ColourTable colours = host::ColoursOf(info, choice);
  for (int i = 0; i < 256; ++i) {
    const host::Colour &c = colours[static_cast<size_t>(i)];
    const GDALColorEntry entry{c.red, c.green, c.blue, 255};
    table.SetColorEntry(i, &entry);
  }
  return table;
}

std::string TextItem(const char (&field)[SDK_TEXT_FIELD_SIZE]) {
  return host::TextAsUtf8(host::FieldText(field));
}

std::string PaletteText(const PaletteEntry (&palette)[256]) {
  std::string text;
  for (const PaletteEntry &e : palette) {
    text +=
        CPLSPrintf("%s%02X%02X%02X%02X", text.empty() ? "" : " ", e.blue, e.green, e.red, e.fourth);
  }
  return text;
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

namespace {

// A boolean open option; false after a CPLError when it is none.
bool BooleanOption(GDALOpenInfo *openInfo, const char *name, bool fallback, bool *value) {
  const char *given = CSLFetchNameValue(openInfo->papszOpenOptions, name);
  if (given == nullptr) {
    *value = fallback;
    return true;
  }
  // The spellings GDAL's own boolean options take.
  for (const char *yes : {"YES", "TRUE", "ON", "1"}) {
    if (EQUAL(given, yes)) {
      *value = true;
      return true;
    }
  }
  for (const char *no : {"NO", "FALSE", "OFF", "0"}) {
    if (EQUAL(given, no)) {
      *value = false;
      return true;
    }
  }
  CPLError(CE_Failure, CPLE_IllegalArg, "%s: %s=%s: expected YES or NO", openInfo->pszFilename,
           name, given);
  return false;
}

// The open options checked; nullopt after a CPLError naming the bad one.
std::optional<OpenChoices> ReadOpenOptions(GDALOpenInfo *openInfo) {
  const char *path = openInfo->pszFilename;
  OpenChoices choices;
  const char *palette = CSLFetchNameValueDef(openInfo->papszOpenOptions, "PALETTE", "TILE");
  const std::optional<PaletteChoice> chosen = host::ParsePaletteChoice(palette);
  if (!chosen) {
    CPLError(CE_Failure, CPLE_IllegalArg, "%s: PALETTE=%s: expected TILE, ALT or GRAY", path,
             palette);
    return std::nullopt;
  }
  choices.palette = *chosen;
  // GCPS=AUTO (the default) publishes the corners as GCPs only where no
  // geotransform fits them: GDAL's tools treat a dataset with both as one
  // to warp through its GCPs, and copies drop one of the two with a
  // warning. YES publishes them always.
  const char *gcps = CSLFetchNameValueDef(openInfo->papszOpenOptions, "GCPS", "AUTO");
  if (!EQUAL(gcps, "YES") && !EQUAL(gcps, "AUTO")) {
    CPLError(CE_Failure, CPLE_IllegalArg, "%s: GCPS=%s: expected AUTO or YES", path, gcps);
    return std::nullopt;
  }
  choices.alwaysGcps = EQUAL(gcps, "YES");
  const char *rgba = CSLFetchNameValueDef(openInfo->papszOpenOptions, "RGBA", "AUTO");
  choices.rgbaAuto = EQUAL(rgba, "AUTO");
  if (!BooleanOption(openInfo, "MASK", true, &choices.mask) ||
      (!choices.rgbaAuto && !BooleanOption(openInfo, "RGBA", false, &choices.rgba))) {
    return std::nullopt;
  }
  return choices;
}

// The charted area as a mask needs it: nullopt when every pixel's centre
// lies inside it, or when the margins leave no area at all (a chart that
// says nothing about its collar is shown whole).
std::optional<PixelRectangle> MaskedArea(const host::Georeference &georeference) {
  const auto outline = georeference.NeatlinePixels();
  if (!outline) return std::nullopt;
  // Ring order: top-left, bottom-left, bottom-right, top-right.
  const PixelRectangle area{(*outline)[0].x, (*outline)[0].y, (*outline)[2].x, (*outline)[2].y};
  const double width = georeference.width();
  const double height = georeference.height();
  if (area.left <= 0.5 && area.top <= 0.5 && area.right >= width - 0.5 &&
      area.bottom >= height - 0.5) {
    return std::nullopt;
  }
  return area;
}

// A closed WKT polygon through the ring's points, longitude first.
std::string PolygonWkt(const host::GeoRing &ring) {
  std::string wkt = "POLYGON ((";
  for (size_t i = 0; i <= ring.size(); ++i) {
    const host::GeoPoint &p = ring[i % ring.size()];  // the ring closes on its first point
    wkt += CPLSPrintf("%s%.12g %.12g", i == 0 ? "" : ",", p.longitude, p.latitude);
  }
  return wkt + "))";
}

// Whether the dataset is four bands of colour and alpha. RGBA=AUTO (the
// default) chooses them where the mask hides a collar, because that is the
// one form every GIS tool draws in the chart's own colours with the collar
// hidden. Measured in QGIS 3.22 (Debian), which is where the other forms
// fail: a palette band with the per-dataset mask becomes two bands there
// (QGIS exposes such a mask as an extra band) and is drawn by its
// multiband renderer in false colours; the mask flagged as alpha
// (GMF_ALPHA | GMF_PER_DATASET) is drawn in the right colours but with the
// collar shown (QGIS uses a GDAL mask only by exposing it as a band); an
// alpha of 0 in the colour table is ignored; nodata on a palette index
// hides the collar but needs an index the chart does not use, known only
// by decoding every tile, and charts reduced from colour use all 256. Four
// bands with alpha are drawn right by QGIS's default renderer, and gdalwarp
// and gdalbuildvrt drop the collar through the alpha band as they did
// through the mask; charts with different palettes mosaic in their own
// colours too. A chart without a collar keeps its palette band.
bool UsesRgba(const OpenChoices &choices, const ChartInfo &info) {
  if (!choices.rgbaAuto) return choices.rgba;
  if (!choices.mask) return false;
  try {
    return MaskedArea(host::Georeference(info)).has_value();
  } catch (const host::GeoreferenceError &) {
    return false;  // no georeference, no charted area to mask
  }
}

}  // namespace

GDALDataset *ChartDataset::Open(GDALOpenInfo *openInfo) {
  if (!Identify(openInfo)) return nullptr;
  const char *path = openInfo->pszFilename;
  if (openInfo->eAccess == GA_Update) {
    CPLError(CE_Failure, CPLE_NotSupported, "%s: tilechart charts can only be opened read-only",
             path);
    return nullptr;
  }
  if (OnVirtualFileSystem(path)) {
    CPLError(CE_Failure, CPLE_NotSupported, "%s: %s", path, kFileSystemOnly);
    return nullptr;
  }
  const std::optional<OpenChoices> choices = ReadOpenOptions(openInfo);
  if (!choices) return nullptr;

  std::unique_ptr<ChartDataset> dataset(new ChartDataset());
  try {
    dataset->pool_ = SharedPool();
    dataset->chart_ = std::make_unique<host::PoolChart>(*dataset->pool_, path);
  } catch (const host::HostError &e) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s: %s", path, e.what());
    return nullptr;
  } catch (const std::bad_alloc &) {
    CPLError(CE_Failure, CPLE_OutOfMemory, "%s: out of memory", path);
    return nullptr;
  }
  if (const std::string refusal = host::GeometryProblem(dataset->chart_->info());
      !refusal.empty()) {
    CPLError(CE_Failure, CPLE_NotSupported, "%s: %s", path, refusal.c_str());
    return nullptr;
  }
  dataset->Describe(*choices);
  dataset->DescribeHeader(openInfo->pabyHeader);

  // The auxiliary layer: what an earlier session saved beside the chart
  // (statistics, user metadata) joins the chart's own description, and
  // gdaladdo's .ovr becomes the overviews.
  dataset->SetDescription(path);
  dataset->TryLoadXML(openInfo->GetSiblingFiles());
  dataset->oOvManager.Initialize(dataset.get(), path, openInfo->GetSiblingFiles());
  // The chart's own description is not worth saving: only what is added
  // later makes the layer write its .aux.xml.
  dataset->nPamFlags &= ~GPF_DIRTY;
  return dataset.release();
}

ChartDataset::~ChartDataset() {
  // Saves the auxiliary layer and drops every cached block while the
  // bands and the chart are still here.
  FlushCache(true);
  indexBand_.reset();
  chart_.reset();
  pool_.reset();
}

void ChartDataset::Describe(const OpenChoices &choices) {
  const host::ChartDescription &description = chart_->description();
  const ChartInfo &info = description.info;
  nRasterXSize = static_cast<int>(info.imageWidth);
  nRasterYSize = static_cast<int>(info.imageHeight);
  eAccess = GA_ReadOnly;
  const PaletteChoice palette = choices.palette;
  CPLStringList &own = ownMetadata_[""];
  GDALColorTable colours = ColourTable(info, palette);
  if (UsesRgba(choices, info)) {
    indexBand_ = std::make_unique<ChartBand>(this, 0, std::move(colours));
    for (int component = 0; component < 3; ++component) {
      SetBand(component + 1, new ChartColourBand(this, component + 1, indexBand_.get(), component));
    }
    int blockWidth = 0, blockHeight = 0;
    TileSize(&blockWidth, &blockHeight);
    SetBand(4, new ChartMaskBand(this, nullptr, 4, nRasterXSize, nRasterYSize, blockWidth,
                                 blockHeight));
    ownMetadata_["IMAGE_STRUCTURE"].SetNameValue("INTERLEAVE", "PIXEL");
  } else {
    SetBand(1, new ChartBand(this, 1, std::move(colours)));
  }

  // Georeference: the four corners as tie points in WGS 84 (the file names
  // no datum), and a geotransform where an affine map fits them. Corners
  // that cannot georeference the chart still become GCPs, as the file has
  // them, with the reason beside them.
  srs_.SetWellKnownGeogCS("WGS84");
  srs_.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::optional<host::Georeference> georeference;
  try {
    georeference.emplace(info);
  } catch (const host::GeoreferenceError &e) {
    own.SetNameValue("GEOREFERENCE_PROBLEM", e.what());
  }
  // Longitudes continuous over the chart, across the antimeridian too.
  const host::CornerTies points = georeference ? georeference->corners() : host::CornerTiesOf(info);
  gcpIds_.clear();
  for (int i = 0; i < 4; ++i) gcpIds_.emplace_back(std::to_string(i + 1));
  gcps_.assign(4, GDAL_GCP{});
  for (size_t i = 0; i < 4; ++i) {
    gcps_[i].pszId = gcpIds_[i].data();
    gcps_[i].pszInfo = const_cast<char *>(host::CornerName(i));
    gcps_[i].dfGCPPixel = points[i].pixel.x;
    gcps_[i].dfGCPLine = points[i].pixel.y;
    gcps_[i].dfGCPX = points[i].geo.longitude;
    gcps_[i].dfGCPY = points[i].geo.latitude;
    gcps_[i].dfGCPZ = 0;
  }

  own.SetNameValue("DATUM_ASSUMED", "WGS84");
  own.SetNameValue("DATUM_NOTE",
                   "the file carries no datum; the corners are taken as WGS 84 latitude and "
                   "longitude");
  own.SetNameValue("CORNER_PIXEL_CONVENTION",
                   "each corner is the centre of its corner pixel (column + 0.5, row + 0.5)");
  if (georeference) {
    if (choices.mask) maskedArea_ = MaskedArea(*georeference);
    if (const auto fit = georeference->affineFit()) {
      own.SetNameValue("GEOTRANSFORM_MAX_RESIDUAL_PIXELS",
                       CPLSPrintf("%.6g", fit->maxResidualPixels));
    }
    if (const auto transform = georeference->geotransform()) {
      hasGeotransform_ = true;
      for (size_t i = 0; i < 6; ++i) geotransform_[i] = (*transform)[i];
    }
    // A projective chart's mapping as RPCs, which GDAL's tools follow
    // exactly where four corner GCPs would give them a plane through them.
    if (!hasGeotransform_) ownMetadata_["RPC"] = RationalCoefficients(*georeference);
    if (const auto neatline = georeference->NeatlineGeo()) {
      own.SetNameValue("NEATLINE", PolygonWkt(*neatline).c_str());
    }
  }

  own.SetNameValue("PRIMARY_TEXT", TextItem(info.primaryText).c_str());
  own.SetNameValue("SECONDARY_TEXT", TextItem(info.secondaryText).c_str());
  own.SetNameValue("FILE_KIND", Decimal(info.fileKind).c_str());
  own.SetNameValue("FORMAT_VERSION", Decimal(info.formatVersion).c_str());
  own.SetNameValue("SCALE_DENOMINATOR", Decimal(info.scaleDenominator).c_str());
  own.SetNameValue("SCALE", host::ScaleText(info.scaleDenominator).c_str());
  own.SetNameValue("AUX_CLASS_BITS", host::HexWord(info.auxClassBits).c_str());
  own.SetNameValue("CELL_CODE", host::HexWord(description.cellCode).c_str());
  own.SetNameValue("CELL_CODE_TEXT", host::CellCodeText(description).c_str());
  // The fields only where the word stands for a place.
  if (host::CellCodeHasPosition(info)) {
    const host::CellCode cell = host::DecodeCellCode(description.cellCode);
    own.SetNameValue("CELL_LATITUDE", Decimal(cell.latitude).c_str());
    own.SetNameValue("CELL_WEST_LONGITUDE", Decimal(cell.westLongitude).c_str());
    own.SetNameValue("CELL_LATITUDE_EIGHTHS", Decimal(cell.latitudeEighths).c_str());
    own.SetNameValue("CELL_LONGITUDE_EIGHTHS", Decimal(cell.longitudeEighths).c_str());
  }
  own.SetNameValue("MARGINS", CPLSPrintf("%" PRId32 " %" PRId32 " %" PRId32 " %" PRId32,
                                         static_cast<int32_t>(info.insets[SDK_INSET_LEFT]),
                                         static_cast<int32_t>(info.insets[SDK_INSET_TOP]),
                                         static_cast<int32_t>(info.insets[SDK_INSET_RIGHT]),
                                         static_cast<int32_t>(info.insets[SDK_INSET_BOTTOM])));
  own.SetNameValue("TILE_GRID",
                   (Decimal(info.tilesAcross) + " " + Decimal(info.tilesDown)).c_str());
  own.SetNameValue("VERTICAL_PADDING", CPLSPrintf("%" PRId32, description.verticalPadding));
  own.SetNameValue("AUX_VALUE_1", Decimal(info.auxValue1).c_str());
  own.SetNameValue("AUX_VALUE_2", Decimal(info.auxValue2).c_str());
  own.SetNameValue("INFO_WORD_1", host::HexWord(info.infoWord1).c_str());
  own.SetNameValue("INFO_WORD_2", host::HexWord(info.infoWord2).c_str());
  own.SetNameValue("INFO_WORD_3_LOW", host::HexWord(info.infoWord3Low).c_str());
  own.SetNameValue("INFO_WORD_3_TOP", host::HexWord(info.infoWord3Top).c_str());
  own.SetNameValue("PACKED_LOW", host::HexWord(info.packedLow).c_str());
  own.SetNameValue("PACKED_HIGH", host::HexWord(info.packedHigh).c_str());
  // GDAL's transformers take GCPs before RPCs: the corners are published
  // as GCPs only where neither a geotransform nor RPCs hold the mapping
  // (corners that cannot georeference the chart), or on request.
  if ((hasGeotransform_ || ownMetadata_.count("RPC") != 0) && !choices.alwaysGcps) {
    gcps_.clear();
    gcpIds_.clear();
  }
  own.SetNameValue("PALETTE", CPLString(host::PaletteChoiceName(palette)).toupper().c_str());
  // The alternative palette as the file holds it, so a copy to a chart
  // (directly, or through a palette GeoTIFF, which keeps the default
  // metadata domain only) keeps it beside the tile palette, the colour
  // table.
  own.SetNameValue("ALT_PALETTE", PaletteText(info.altPalette).c_str());
}

void ChartDataset::DescribeHeader(const GByte *header) {
  const ChartInfo &info = chart_->info();
  // The byte SCALE_CLASS writes. Charts before version 2 code the class in
  // other bits, which the module converts: their scale gives it back.
  uint32_t scaleClass = WordAt(header, offsetof(ChartHeader, mapClass)) & 0xFFu;
  if (info.formatVersion < 2) {
    scaleClass = info.scaleDenominator == 24000    ? 1
                 : info.scaleDenominator == 25000  ? 4
                 : info.scaleDenominator == 100000 ? 8
                                                   : 0;
  }
  ownMetadata_[""].SetNameValue("SCALE_CLASS", Decimal(scaleClass).c_str());
}

char **ChartDataset::GetMetadataDomainList() {
  CPLStringList domains(GDALPamDataset::GetMetadataDomainList());
  for (const auto &[domain, items] : ownMetadata_) {
    if (domains.FindString(domain.c_str()) < 0) domains.AddString(domain.c_str());
  }
  return domains.StealList();
}

char **ChartDataset::GetMetadata(const char *domain) {
  const std::string name = domain == nullptr ? "" : domain;
  const auto own = ownMetadata_.find(name);
  if (own == ownMetadata_.end()) return GDALPamDataset::GetMetadata(domain);
  // The chart's own items, then what the auxiliary layer holds on top.
  CPLStringList &merged = mergedMetadata_[name];
  merged = own->second;
  for (char **item = GDALPamDataset::GetMetadata(domain); item != nullptr && *item != nullptr;
       ++item) {
    char *key = nullptr;
    const char *value = CPLParseNameValue(*item, &key);
    if (key != nullptr && value != nullptr) merged.SetNameValue(key, value);
    CPLFree(key);
  }
  return merged.List();
}

const char *ChartDataset::GetMetadataItem(const char *key, const char *domain) {
  if (const char *added = GDALPamDataset::GetMetadataItem(key, domain)) return added;
  const auto own = ownMetadata_.find(domain == nullptr ? "" : domain);
  return own == ownMetadata_.end() ? nullptr : own->second.FetchNameValue(key);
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

void ChartDataset::TileSize(int *width, int *height) const {
  *width = static_cast<int>(chart_->info().tileWidth);
  *height = static_cast<int>(chart_->info().tileHeight);
}

CPLErr ChartDataset::ReadTileIndices(int blockColumn, int blockRow, GByte *buffer) {
  // On whichever instance is free (no lock of the driver's), straight into
  // GDAL's block, top row first.
  const ChartInfo &info = chart_->info();
  const host::TileOutcome outcome =
      chart_->CheckTileTopDown(blockColumn, blockRow, buffer, info.tileWidth);
  return outcome.ok() ? CE_None : ReportTileFailure(outcome);
}

CPLErr ChartDataset::ReportTileFailure(const host::TileOutcome &outcome) const {
  CPLError(CE_Failure, CPLE_FileIO, "%s: %s", GetDescription(), outcome.Describe().c_str());
  return CE_Failure;
}

}  // namespace tilechart::gdal
