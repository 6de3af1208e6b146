// The GDAL dataset of one chart, read through the module by the host
// library.
//
// The dataset stands on GDAL's persistent auxiliary layer (PAM): statistics,
// user metadata and external overviews (.ovr) built by gdaladdo live beside
// the chart, and reads at lower resolution use those overviews.
#pragma once

#include <cpl_string.h>
#include <gdal_pam.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gdal/chart_bands.h"
#include "host/module_pool.h"
#include "host/palette_choice.h"
#include "host/tilechart_host.h"

namespace tilechart::gdal {

// Which palette becomes the band's colour table (open option PALETTE).
using host::PaletteChoice;

// The open options, checked.
struct OpenChoices {
  PaletteChoice palette = PaletteChoice::kTile;
  bool alwaysGcps = false;  // GCPS=YES: the corners as GCPs beside a geotransform
  bool mask = true;         // MASK: pixels outside the charted area are masked
  bool rgba = false;        // RGBA: four bands of colour and alpha, not palette indices
  bool rgbaAuto = true;     // RGBA=AUTO: four bands where the chart has a collar to hide
};

// The charted area in GDAL pixel/line: the outline through the centres of
// its corner pixels. A pixel belongs to it when its centre lies on or inside
// the outline.
struct PixelRectangle {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

class ChartDataset final : public GDALPamDataset {
 public:
  ~ChartDataset() override;

  // The driver's Identify: the file kind and version from the first bytes.
  static int Identify(GDALOpenInfo *openInfo);
  // The driver's Open: null (after a CPLError) when the chart cannot be
  // opened read-only through the module.
  static GDALDataset *Open(GDALOpenInfo *openInfo);

  // The chart's description merged with what the auxiliary layer holds:
  // only what users or tools add is saved in the .aux.xml, so a stale one
  // never hides what the chart says.
  char **GetMetadataDomainList() override;
  char **GetMetadata(const char *domain = "") override;
  const char *GetMetadataItem(const char *key, const char *domain = "") override;

  CPLErr GetGeoTransform(double *transform) override;
  const OGRSpatialReference *GetSpatialRef() const override;
  int GetGCPCount() override;
  const OGRSpatialReference *GetGCPSpatialRef() const override;
  const GDAL_GCP *GetGCPs() override;

  // The charted area when the mask is in use and the margins leave part of
  // the image outside it; nullopt when every pixel is valid.
  const std::optional<PixelRectangle> &maskedArea() const { return maskedArea_; }

  // Records what only the file's header holds (the scale class byte) in
  // the metadata; `header` is the file's first SDK_HEADER_SIZE bytes.
  void DescribeHeader(const GByte *header);

  // The chart's tile size: the block size of its bands.
  void TileSize(int *width, int *height) const;

  // Reads one tile of palette indices, top row first, into `buffer` (one
  // tile's pixels); a CPLError naming the tile on failure. Safe from
  // several threads at once: each read borrows a free module instance.
  CPLErr ReadTileIndices(int blockColumn, int blockRow, GByte *buffer);
  // A CPLError naming the chart and the tile that failed; CE_Failure.
  CPLErr ReportTileFailure(const host::TileOutcome &outcome) const;

  // The chart as opened through the module pool.
  const host::PoolChart &chart() const { return *chart_; }

 private:
  ChartDataset() = default;
  void Describe(const OpenChoices &choices);

  std::shared_ptr<host::ModulePool> pool_;
  std::unique_ptr<host::PoolChart> chart_;
  OGRSpatialReference srs_;
  bool hasGeotransform_ = false;
  double geotransform_[6] = {0, 1, 0, 0, 0, 1};
  std::vector<std::string> gcpIds_;
  std::vector<GDAL_GCP> gcps_;
  std::optional<PixelRectangle> maskedArea_;
  std::map<std::string, CPLStringList> ownMetadata_;     // by domain
  std::map<std::string, CPLStringList> mergedMetadata_;  // what GetMetadata last returned
  // With RGBA, the palette index band the colour bands are made from; not
  // one of the dataset's bands.
  std::unique_ptr<ChartBand> indexBand_;
};

}  // namespace tilechart::gdal
