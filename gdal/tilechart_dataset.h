// The GDAL dataset of one chart, read through the module by the host
// library.
#pragma once

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <memory>
#include <string>
#include <vector>

#include "host/tilechart_host.h"

namespace tilechart::gdal {

// Which palette becomes the band's colour table (open option PALETTE).
enum class PaletteChoice { kTile, kAlt, kGray };

class ChartDataset final : public GDALDataset {
 public:
  ~ChartDataset() override;

  // The driver's Identify: the file kind and version from the first bytes.
  static int Identify(GDALOpenInfo *openInfo);
  // The driver's Open: null (after a CPLError) when the chart cannot be
  // opened read-only through the module.
  static GDALDataset *Open(GDALOpenInfo *openInfo);

  CPLErr GetGeoTransform(double *transform) override;
  const OGRSpatialReference *GetSpatialRef() const override;
  int GetGCPCount() override;
  const OGRSpatialReference *GetGCPSpatialRef() const override;
  const GDAL_GCP *GetGCPs() override;

 private:
  friend class ChartBand;
  ChartDataset() = default;
  void Describe(PaletteChoice palette, bool alwaysGcps);

  std::shared_ptr<host::Module> module_;
  std::unique_ptr<host::Chart> chart_;
  OGRSpatialReference srs_;
  bool hasGeotransform_ = false;
  double geotransform_[6] = {0, 1, 0, 0, 0, 1};
  std::vector<std::string> gcpIds_;
  std::vector<GDAL_GCP> gcps_;
};

class ChartBand final : public GDALRasterBand {
 public:
  ChartBand(ChartDataset *dataset, GDALColorTable colours);

  CPLErr IReadBlock(int blockColumn, int blockRow, void *buffer) override;
  GDALColorInterp GetColorInterpretation() override { return GCI_PaletteIndex; }
  GDALColorTable *GetColorTable() override { return &colours_; }

 private:
  GDALColorTable colours_;
};

}  // namespace tilechart::gdal
