// Multi-block reads of a chart band, decoded on several threads.
//
// GDAL reads a window block by block through IReadBlock, one after the
// other. A read of palette indices at full resolution into a byte buffer
// (gdal_translate's swaths, a reader's windows) instead goes straight from
// the module's bitmap blocks into the caller's buffer, each tile's part of
// the window copied once, its tiles decoded on the module pool's threads:
// GDAL's block cache would only add a copy of every tile, and a window's
// tiles are seldom read again soon (tiles the cache holds already are
// taken from it). Any other read that spans several tiles (resampled, of
// other types, the colour bands) first has the tiles not yet in the block
// cache decoded on the pool's threads straight into their blocks; GDAL's
// own RasterIO then finds them there. A window too large for a quarter of
// the block cache is read in strips of tile rows that fit, so the cache
// never drops a tile before it is used. The pool's threads are shared among
// the reads under way: a lone read decodes on every instance, each of many
// reads at once (one dataset a thread) on its own thread alone once the
// instances are all busy.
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
// band itself, or the band the colour bands are made from). With
// `straight` (the request is for `indices` itself), a read of indices at
// full resolution into a byte buffer goes straight from the module's
// bitmap blocks into the buffer, its tiles decoded in parallel; any other
// read has its tiles decoded into `indices`' block cache in parallel, and
// the request (or its strips) is then handed to `base`.
CPLErr ReadInParallel(GDALRasterBand &indices, ChartDataset &dataset, const RasterRequest &request,
                      bool straight, const BaseRasterIO &base);

}  // namespace tilechart::gdal
