// The bands of a chart dataset: palette indices as stored, the colour bands
// made from them with the RGBA open option, and the mask of the charted
// area (the per-dataset mask, or the alpha band with RGBA).
#pragma once

#include <gdal_pam.h>
#include <gdal_priv.h>
#include <gdal_proxy.h>

#include <memory>
#include <vector>

namespace tilechart::gdal {

class ChartDataset;
class ChartMaskBand;
class ChartOverviewBand;

// Whether the external overviews GDAL found were built for this band's
// dataset: an .ovr built with the other band layout (palette or RGBA) holds
// other values and is not used.
bool OverviewsFitDataset(GDALRasterBand &band);

// The chart's pixels: one palette index a pixel, a tile a block.
class ChartBand final : public GDALPamRasterBand {
 public:
  // nBand 0 makes a band that is no band of the dataset (RGBA's source).
  ChartBand(ChartDataset *dataset, int bandNumber, GDALColorTable colours);

  CPLErr IReadBlock(int blockColumn, int blockRow, void *buffer) override;
  // Multi-block reads decode their tiles on several threads.
  CPLErr IRasterIO(GDALRWFlag flag, int xOff, int yOff, int xSize, int ySize, void *data,
                   int bufXSize, int bufYSize, GDALDataType bufType, GSpacing pixelSpace,
                   GSpacing lineSpace, GDALRasterIOExtraArg *extra) override;
  GDALColorInterp GetColorInterpretation() override { return GCI_PaletteIndex; }
  GDALColorTable *GetColorTable() override { return &colours_; }
  int GetMaskFlags() override;
  GDALRasterBand *GetMaskBand() override;
  // With a mask, each overview is the .ovr band seen with the mask's
  // overview as its own: GDAL's warper then keeps the collar out at every
  // resolution.
  int GetOverviewCount() override;
  GDALRasterBand *GetOverview(int index) override;
  // The overview as the auxiliary layer found it.
  GDALRasterBand *StoredOverview(int index);

 private:
  GDALColorTable colours_;
  std::unique_ptr<ChartMaskBand> mask_;                        // made on first use
  std::vector<std::unique_ptr<ChartOverviewBand>> overviews_;  // likewise
};

// An overview band of the .ovr, masked by the chart's mask at its size.
class ChartOverviewBand final : public GDALProxyRasterBand {
 public:
  ChartOverviewBand(GDALRasterBand *stored, GDALRasterBand *mask);

  int GetMaskFlags() override { return GMF_PER_DATASET; }
  GDALRasterBand *GetMaskBand() override { return mask_; }

 protected:
  GDALRasterBand *RefUnderlyingRasterBand() const override { return stored_; }

 private:
  GDALRasterBand *stored_;
  GDALRasterBand *mask_;
};

// Red, green or blue of each pixel, through the colour table.
class ChartColourBand final : public GDALPamRasterBand {
 public:
  ChartColourBand(ChartDataset *dataset, int bandNumber, ChartBand *indices, int component);

  CPLErr IReadBlock(int blockColumn, int blockRow, void *buffer) override;
  // Multi-block reads decode the index band's tiles on several threads.
  CPLErr IRasterIO(GDALRWFlag flag, int xOff, int yOff, int xSize, int ySize, void *data,
                   int bufXSize, int bufYSize, GDALDataType bufType, GSpacing pixelSpace,
                   GSpacing lineSpace, GDALRasterIOExtraArg *extra) override;
  GDALColorInterp GetColorInterpretation() override;
  int GetOverviewCount() override;

 private:
  ChartBand *indices_;
  int component_;  // 0 red, 1 green, 2 blue
};

// 255 where a pixel's centre lies in the charted area, 0 outside. As a
// mask (nBand 0) its overviews are worked out at each overview's size, so
// reads at lower resolution keep the collar out too; as RGBA's alpha band
// it is a band of the dataset and uses the dataset's overviews.
class ChartMaskBand final : public GDALRasterBand {
 public:
  // A band of width x height pixels over the whole image of `dataset`;
  // `owner` is the band a full-size mask belongs to and takes its
  // overviews' sizes from (null for the alpha band and for overviews).
  ChartMaskBand(ChartDataset *dataset, ChartBand *owner, int bandNumber, int width, int height,
                int blockWidth, int blockHeight);

  CPLErr IReadBlock(int blockColumn, int blockRow, void *buffer) override;
  GDALColorInterp GetColorInterpretation() override;
  int GetOverviewCount() override;
  GDALRasterBand *GetOverview(int index) override;

 private:
  ChartDataset *chart_;
  ChartBand *owner_;
  std::vector<std::unique_ptr<ChartMaskBand>> overviews_;  // a mask's own, made on first use
};

}  // namespace tilechart::gdal
