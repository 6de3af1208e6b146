// Multi-block reads of a chart band, decoded on several threads.
//
// GDAL reads a window block by block through IReadBlock, one after the
// other. A read that spans several tiles (gdal_translate's swaths,
// gdalwarp's source windows, a map renderer's view) first has the tiles
// not yet in GDAL's block cache decoded on the module pool's threads and
// put into the cache on the calling thread; GDAL's own RasterIO then finds
// them there. A window too large for a quarter of the block cache is read
// in strips of tile rows that fit, so the cache never drops a tile before
// it is used. The pool's threads are shared among the reads under way: a
// lone read decodes on every instance, each of many reads at once (one
// dataset a thread) on its own thread alone once the instances are all
// busy. The pool's threads decode each tile straight into its block.
#pragma once

#include <gdal_priv.h>

#include <functional>

namespace tilechart::gdal {

class ChartDataset;

// One IRasterIO call's arguments.
struct RasterRequest {
  GDALRWFlag flag = GF_Read;
  int xOff = 0, yOff = 0, xSize = 0, ySize = 0;
  void *data = nullptr;
  int bufXSize = 0, bufYSize = 0;
  GDALDataType bufType = GDT_Byte;
  GSpacing pixelSpace = 0, lineSpace = 0;
  GDALRasterIOExtraArg *extra = nullptr;
};

// GDAL's own IRasterIO of the band being read, for a request.
using BaseRasterIO = std::function<CPLErr(const RasterRequest &)>;

// IRasterIO of a band whose pixels come from `indices` (the palette index
// band itself, or the band the colour bands are made from): decodes the
// request's tiles into `indices`' block cache in parallel, then hands the
// request (or its strips) to `base`.
CPLErr ReadInParallel(GDALRasterBand &indices, ChartDataset &dataset, const RasterRequest &request,
                      const BaseRasterIO &base);

}  // namespace tilechart::gdal
