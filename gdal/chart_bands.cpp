// Palette indices, colours and the charted area's mask, block by block.
#include "gdal/chart_bands.h"

#include <cstring>

#include "gdal/parallel_read.h"
#include "gdal/tilechart_dataset.h"

namespace tilechart::gdal {

// Serves a chart's pixels to GDAL as palette indices, as single colour components looked up from
// those indices, and as a 0 or 255 mask computed from the charted area's rectangle without reading
// a tile. Index blocks come from the dataset's tile reader, and colour blocks are translated from
// the index band's cached blocks. Stored overviews are offered only when their dataset has as many
// bands as the chart's; on a masked chart each is paired with a mask of its own size. Masks and
// overview wrappers are made on first request and owned by the band that hands them out.
bool OverviewsFitDataset(GDALRasterBand &band) {
  GDALDataset *dataset = band.GetDataset();
  if (dataset == nullptr || !dataset->AreOverviewsEnabled()) return false;
  // The base class asks the dataset's overview manager, which knows the .ovr.
  GDALRasterBand *first = band.GDALRasterBand::GetOverview(0);
  // The lookup above names the GDALRasterBand version because ChartBand's override would return
  // here through StoredOverview and GetOverviewCount, without end.
  if (first == nullptr) return true;  // no overviews at all
  GDALDataset *overviews = first->GetDataset();
  // A one-band .ovr beside a four-band dataset fails this test (1 against 4). An overview band
  // with no dataset cannot be compared and is accepted.
  return overviews == nullptr || overviews->GetRasterCount() == dataset->GetRasterCount();
}

ChartBand::ChartBand(ChartDataset *dataset, int bandNumber, GDALColorTable colours)
    : colours_(std::move(colours)) {
  poDS = dataset;
  nBand = bandNumber;
  eDataType = GDT_Byte;
  nRasterXSize = dataset->GetRasterXSize();
  nRasterYSize = dataset->GetRasterYSize();
  int blockWidth = 0, blockHeight = 0;
  // One block is one tile, so the block coordinates GDAL passes to IReadBlock serve directly as
  // tile coordinates.
  dataset->TileSize(&blockWidth, &blockHeight);
  nBlockXSize = blockWidth;
  nBlockYSize = blockHeight;
}

CPLErr ChartBand::IReadBlock(int blockColumn, int blockRow, void *buffer) {
  return static_cast<ChartDataset *>(poDS)->ReadTileIndices(blockColumn, blockRow,
                                                            static_cast<GByte *>(buffer));
}

CPLErr ChartBand::IRasterIO(GDALRWFlag flag, int xOff, int yOff, int xSize, int ySize, void *data,
                            int bufXSize, int bufYSize, GDALDataType bufType, GSpacing pixelSpace,
                            GSpacing lineSpace, GDALRasterIOExtraArg *extra) {
  const RasterRequest request{flag,     xOff,     yOff,    xSize,      ySize,     data,
                              bufXSize, bufYSize, bufType, pixelSpace, lineSpace, extra};
  // The hidden index band of the colour bands (band 0) is read by them.
  return ReadInParallel(*this, *static_cast<ChartDataset *>(poDS), request, nBand != 0,
                        [this](const RasterRequest &r) {
                          // The base class is named explicitly; a virtual call would dispatch back
                          // into this override.
                          return GDALPamRasterBand::IRasterIO(
                              r.flag, r.xOff, r.yOff, r.xSize, r.ySize, r.data, r.bufXSize,
                              r.bufYSize, r.bufType, r.pixelSpace, r.lineSpace, r.extra);
                        });
}

int ChartBand::GetMaskFlags() {
  // GetMaskBand tests the same condition, and the two must stay in step: the flag tells GDAL which
  // kind of mask it will be handed.
  if (static_cast<ChartDataset *>(poDS)->maskedArea()) return GMF_PER_DATASET;
  return GDALPamRasterBand::GetMaskFlags();
}

GDALRasterBand *ChartBand::GetMaskBand() {
  if (!static_cast<ChartDataset *>(poDS)->maskedArea()) return GDALPamRasterBand::GetMaskBand();
  if (!mask_) {
    // The mask gets this band as owner so that it can take its overview sizes from StoredOverview.
    mask_ = std::make_unique<ChartMaskBand>(static_cast<ChartDataset *>(poDS), this, 0,
                                            nRasterXSize, nRasterYSize, nBlockXSize, nBlockYSize);
  }
  return mask_.get();
}

int ChartBand::GetOverviewCount() {
  if (nBand == 0 || !OverviewsFitDataset(*this)) return 0;
  return GDALPamRasterBand::GetOverviewCount();
}

GDALRasterBand *ChartBand::StoredOverview(int index) {
  // The bound comes from GetOverviewCount, so an .ovr that does not fit the dataset yields null
  // for every index.
  if (index < 0 || index >= GetOverviewCount()) return nullptr;
  return GDALPamRasterBand::GetOverview(index);
}

GDALRasterBand *ChartBand::GetOverview(int index) {
  GDALRasterBand *stored = StoredOverview(index);
  if (stored == nullptr || GetMaskFlags() != GMF_PER_DATASET) return stored;
  // The mask finds its size through StoredOverview, not through this method, which would ask the
  // mask again and recurse.
  GDALRasterBand *mask = GetMaskBand()->GetOverview(index);
  if (mask == nullptr) return stored;
  // Overviews may be requested in any order: asking for index 2 first leaves empty slots at 0 and
  // 1. Growing the vector moves only the owning pointers, so bands already handed out keep their
  // addresses.
  if (overviews_.size() <= static_cast<size_t>(index)) overviews_.resize(index + 1);
  auto &overview = overviews_[static_cast<size_t>(index)];
  if (!overview) overview = std::make_unique<ChartOverviewBand>(stored, mask);
  return overview.get();
}

ChartOverviewBand::ChartOverviewBand(GDALRasterBand *stored, GDALRasterBand *mask)
    : stored_(stored), mask_(mask) {
  // The dataset and band number are those of the stored overview, not the chart's. Size, type and
  // block shape are copied because GDAL's non-virtual getters read these fields directly.
  poDS = stored->GetDataset();
  nBand = stored->GetBand();
  eDataType = stored->GetRasterDataType();
  nRasterXSize = stored->GetXSize();
  nRasterYSize = stored->GetYSize();
  stored->GetBlockSize(&nBlockXSize, &nBlockYSize);
}

ChartColourBand::ChartColourBand(ChartDataset *dataset, int bandNumber, ChartBand *indices,
                                 int component)
    : indices_(indices), component_(component) {
  poDS = dataset;
  nBand = bandNumber;
  eDataType = GDT_Byte;
  nRasterXSize = dataset->GetRasterXSize();
  nRasterYSize = dataset->GetRasterYSize();
  // Sharing the index band's block grid lets IReadBlock pass its coordinates on unchanged and
  // match pixels by position.
  indices->GetBlockSize(&nBlockXSize, &nBlockYSize);
}

CPLErr ChartColourBand::IReadBlock(int blockColumn, int blockRow, void *buffer) {
  // The index band's block cache holds each tile once for all three bands.
  GDALRasterBlock *block = indices_->GetLockedBlockRef(blockColumn, blockRow);
  if (block == nullptr) return CE_Failure;
  const auto *in = static_cast<const GByte *>(block->GetDataRef());
  auto *out = static_cast<GByte *>(buffer);
  // Built once per block so that each pixel costs one array read. With an entry of (10, 20, 30) at
  // index 7, component 1 sets lookup[7] to 20.
  GByte lookup[256];
  const GDALColorTable *colours = indices_->GetColorTable();
  for (int i = 0; i < 256; ++i) {
    const GDALColorEntry *entry = colours->GetColorEntry(i);
    const short value = component_ == 0 ? entry->c1 : component_ == 1 ? entry->c2 : entry->c3;
    lookup[i] = static_cast<GByte>(value);
  }
  const size_t count = static_cast<size_t>(nBlockXSize) * static_cast<size_t>(nBlockYSize);
  for (size_t i = 0; i < count; ++i) out[i] = lookup[in[i]];
  // The lock keeps the cache from evicting the block while its data is read, so it is dropped only
  // after the last pixel; a block left locked could not be evicted.
  block->DropLock();
  return CE_None;
}

CPLErr ChartColourBand::IRasterIO(GDALRWFlag flag, int xOff, int yOff, int xSize, int ySize,
                                  void *data, int bufXSize, int bufYSize, GDALDataType bufType,
                                  GSpacing pixelSpace, GSpacing lineSpace,
                                  GDALRasterIOExtraArg *extra) {
  const RasterRequest request{flag,     xOff,     yOff,    xSize,      ySize,     data,
                              bufXSize, bufYSize, bufType, pixelSpace, lineSpace, extra};
  // The index band is passed here, while the fallback reads through this colour band, so the
  // caller receives colours and not indices.
  return ReadInParallel(*indices_, *static_cast<ChartDataset *>(poDS), request, false,
                        [this](const RasterRequest &r) {
                          return GDALPamRasterBand::IRasterIO(
                              r.flag, r.xOff, r.yOff, r.xSize, r.ySize, r.data, r.bufXSize,
                              r.bufYSize, r.bufType, r.pixelSpace, r.lineSpace, r.extra);
                        });
}

GDALColorInterp ChartColourBand::GetColorInterpretation() {
  return component_ == 0 ? GCI_RedBand : component_ == 1 ? GCI_GreenBand : GCI_BlueBand;
}

int ChartColourBand::GetOverviewCount() {
  if (!OverviewsFitDataset(*this)) return 0;
  return GDALPamRasterBand::GetOverviewCount();
}

ChartMaskBand::ChartMaskBand(ChartDataset *dataset, ChartBand *owner, int bandNumber, int width,
                             int height, int blockWidth, int blockHeight)
    : chart_(dataset), owner_(owner) {
  // A mask (band number 0) is no band of the dataset, though it reads it;
  // the alpha band is one.
  poDS = dataset;
  nBand = bandNumber;
  eDataType = GDT_Byte;
  nRasterXSize = width;
  nRasterYSize = height;
  nBlockXSize = blockWidth;
  nBlockYSize = blockHeight;
}

CPLErr ChartMaskBand::IReadBlock(int blockColumn, int blockRow, void *buffer) {
  auto *out = static_cast<GByte *>(buffer);
  const size_t width = static_cast<size_t>(nBlockXSize);
  const std::optional<PixelRectangle> &area = chart_->maskedArea();
  // Without a charted area every pixel counts as valid.
  if (!area) {
    std::memset(out, 255, width * static_cast<size_t>(nBlockYSize));
    return CE_None;
  }
  // Each pixel's centre in the full image's pixel/line. The columns inside
  // are the same on every row: worked out on the first row inside, copied
  // to the others.
  const double scaleX = static_cast<double>(chart_->GetRasterXSize()) / nRasterXSize;
  // Scales a position in this band to the full image: for a chart 1000 pixels wide and an overview
  // of 250, scaleX is 4, and column 0 has its centre at 0.5 * 4 = 2.0.
  const double scaleY = static_cast<double>(chart_->GetRasterYSize()) / nRasterYSize;
  const double firstColumn = static_cast<double>(blockColumn) * nBlockXSize;
  const double firstRow = static_cast<double>(blockRow) * nBlockYSize;
  // Points at a finished row within the output buffer, so it holds for this call only.
  const GByte *inside = nullptr;
  for (int y = 0; y < nBlockYSize; ++y) {
    GByte *row = out + static_cast<size_t>(y) * width;
    const double line = (firstRow + y + 0.5) * scaleY;
    if (line < area->top || line > area->bottom) {
      std::memset(row, 0, width);
    } else if (inside != nullptr) {
      std::memcpy(row, inside, width);
    } else {
      for (size_t x = 0; x < width; ++x) {
        const double pixel = (firstColumn + static_cast<double>(x) + 0.5) * scaleX;
        // Both edges are inclusive: at full size, with left at 10.5, pixel 10 (centre 10.5) is
        // inside and pixel 9 is not.
        row[x] = pixel >= area->left && pixel <= area->right ? 255 : 0;
      }
      inside = row;
    }
  }
  return CE_None;
}

GDALColorInterp ChartMaskBand::GetColorInterpretation() {
  return nBand == 0 ? GCI_Undefined : GCI_AlphaBand;
}

int ChartMaskBand::GetOverviewCount() {
  if (nBand != 0) return OverviewsFitDataset(*this) ? GDALRasterBand::GetOverviewCount() : 0;
  // Overview masks have no owner and so report no overviews of their own.
  return owner_ == nullptr ? 0 : owner_->GetOverviewCount();
}

GDALRasterBand *ChartMaskBand::GetOverview(int index) {
  if (nBand != 0) return GDALRasterBand::GetOverview(index);
  GDALRasterBand *stored = owner_ == nullptr ? nullptr : owner_->StoredOverview(index);
  if (stored == nullptr) return nullptr;
  if (overviews_.size() <= static_cast<size_t>(index)) overviews_.resize(index + 1);
  auto &mask = overviews_[static_cast<size_t>(index)];
  const int width = stored->GetXSize(), height = stored->GetYSize();
  // A kept mask is reused only while its size still matches the stored overview at that index.
  if (!mask || mask->GetXSize() != width || mask->GetYSize() != height) {
    // Blocks are one row high and as wide as the overview.
    mask = std::make_unique<ChartMaskBand>(chart_, nullptr, 0, width, height, width, 1);
  }
  return mask.get();
}

}  // namespace tilechart::gdal
