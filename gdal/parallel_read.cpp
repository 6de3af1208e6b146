// Decoding a multi-block read's tiles on several threads.
#include "gdal/parallel_read.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "gdal/module_access.h"
#include "gdal/tilechart_dataset.h"
#include "host/module_pool.h"

namespace tilechart::gdal {
namespace {

// Reads going through ReadInParallel right now, in the whole process: the
// pool's instances are shared among them, so that many readers at once
// (one dataset a thread) each decode on their own thread, as fast as they
// can, and a lone reader on every instance.
std::atomic<unsigned> activeReaders{0};

class ActiveReader {
 public:
  ActiveReader() { ++activeReaders; }
  ~ActiveReader() { --activeReaders; }
  ActiveReader(const ActiveReader &) = delete;
  ActiveReader &operator=(const ActiveReader &) = delete;

  // The threads this reader decodes on: its share of `threads` among the
  // readers under way now, and no more than the instances free now (its
  // own among them). When every instance is busy (as many readers as instances),
  // it decodes alone on this thread: handing its tiles to the pool's
  // threads would then only add hand-offs, and waits behind other readers.
  unsigned Threads(unsigned threads, size_t freeInstances) const {
    const unsigned readers = std::max(1u, activeReaders.load(std::memory_order_relaxed));
    const unsigned share = std::max(1u, threads / readers);
    return static_cast<unsigned>(std::min<size_t>(share, freeInstances));
  }
};

struct BlockRange {
  int firstColumn = 0, lastColumn = -1;
  int firstRow = 0, lastRow = -1;
};

// Decodes the tiles of `range` not yet in `band`'s block cache on the
// pool's threads, each straight into its block: the blocks are made and
// locked here first (GDAL's cache of one band is not to be touched from
// several threads), the pool's threads turn each tile's rows into its
// block, and the locks are dropped here again. A tile that fails is taken
// out of the cache: GDAL's read of it then goes through IReadBlock and
// reports the failure.
void Prefetch(GDALRasterBand &band, ChartDataset &dataset, const BlockRange &range,
              unsigned threads) {
  struct Target {
    host::TilePosition position;
    GDALRasterBlock *block;
  };
  std::vector<Target> targets;
  for (int row = range.firstRow; row <= range.lastRow; ++row) {
    for (int column = range.firstColumn; column <= range.lastColumn; ++column) {
      if (GDALRasterBlock *cached = band.TryGetLockedBlockRef(column, row)) {
        cached->DropLock();
      } else {
        targets.push_back({{column, row}, nullptr});
      }
    }
  }
  if (targets.size() < 2) return;
  for (Target &target : targets) {
    target.block = band.GetLockedBlockRef(target.position.column, target.position.row, TRUE);
  }
  const host::PoolChart &chart = dataset.chart();
  const size_t stride = chart.info().tileWidth;
  CPLDebug("TileChart", "%s: %zu tiles decoded ahead on up to %u threads", dataset.GetDescription(),
           targets.size(), threads);
  // Every block is made already: the results (outcomes only) need no
  // bound on how far ahead they run.
  size_t delivered = 0;
  try {
    host::RunInOrder<host::TileOutcome>(
        chart.pool(), targets.size(),
        [&](const host::ModulePool::Lease &lease, uint64_t i) {
          const Target &target = targets[i];
          host::TileOutcome outcome;
          if (target.block == nullptr) return outcome;
          return chart.CheckTileTopDown(lease, target.position.column, target.position.row,
                                        static_cast<uint8_t *>(target.block->GetDataRef()), stride);
        },
        [&](uint64_t i, host::TileOutcome &outcome) {
          const Target &target = targets[i];
          delivered = i + 1;
          if (target.block == nullptr) return;
          target.block->DropLock();
          if (!outcome.ok()) band.FlushBlock(target.position.column, target.position.row, FALSE);
        },
        threads, targets.size());
  } catch (...) {
    // No thread or no memory for the work: the blocks not handed back are
    // dropped unfilled, and GDAL's read decodes them one by one.
    for (size_t i = delivered; i < targets.size(); ++i) {
      if (targets[i].block == nullptr) continue;
      targets[i].block->DropLock();
      band.FlushBlock(targets[i].position.column, targets[i].position.row, FALSE);
    }
  }
}

}  // namespace

CPLErr ReadInParallel(GDALRasterBand &indices, ChartDataset &dataset, const RasterRequest &request,
                      const BaseRasterIO &base) {
  if (request.flag != GF_Read || request.xSize <= 0 || request.ySize <= 0) return base(request);
  const ActiveReader reader;
  host::ModulePool &pool = dataset.chart().pool();
  const unsigned threads = reader.Threads(ReadThreadsFromConfig(pool), pool.FreeNow());
  int blockWidth = 0, blockHeight = 0;
  indices.GetBlockSize(&blockWidth, &blockHeight);
  BlockRange all;
  all.firstColumn = request.xOff / blockWidth;
  all.lastColumn = (request.xOff + request.xSize - 1) / blockWidth;
  all.firstRow = request.yOff / blockHeight;
  all.lastRow = (request.yOff + request.ySize - 1) / blockHeight;
  const int64_t across = all.lastColumn - all.firstColumn + 1;
  const int64_t down = all.lastRow - all.firstRow + 1;
  if (threads < 2 || across * down < 2) return base(request);

  // A quarter of the block cache for the tiles decoded ahead.
  const int64_t budget = std::max<int64_t>(GDALGetCacheMax64() / 4, 1);
  const int64_t rowBytes = across * blockWidth * blockHeight;
  const int64_t rowsPerStrip = std::max<int64_t>(1, budget / rowBytes);
  const bool resampled = request.bufXSize != request.xSize || request.bufYSize != request.ySize;
  if (resampled || rowsPerStrip >= down) {
    // A resampled read is not split (its rows do not map to strips one to
    // one): its tiles are decoded ahead only when they all fit the cache,
    // and only where GDAL reads them at full resolution, without overviews.
    if (rowsPerStrip >= down && (!resampled || indices.GetOverviewCount() == 0)) {
      Prefetch(indices, dataset, all, threads);
    }
    return base(request);
  }

  // Strips of tile rows, each decoded ahead and then read.
  GDALRasterIOExtraArg stripExtra;
  INIT_RASTERIO_EXTRA_ARG(stripExtra);
  if (request.extra != nullptr) stripExtra.eResampleAlg = request.extra->eResampleAlg;
  for (int row = all.firstRow; row <= all.lastRow; row += static_cast<int>(rowsPerStrip)) {
    BlockRange strip = all;
    strip.firstRow = row;
    strip.lastRow = std::min<int>(all.lastRow, row + static_cast<int>(rowsPerStrip) - 1);
    Prefetch(indices, dataset, strip, threads);
    const int top = std::max(request.yOff, strip.firstRow * blockHeight);
    const int bottom = std::min(request.yOff + request.ySize, (strip.lastRow + 1) * blockHeight);
    RasterRequest part = request;
    part.yOff = top;
    part.ySize = bottom - top;
    part.bufYSize = part.ySize;
    part.data = static_cast<GByte *>(request.data) + (top - request.yOff) * request.lineSpace;
    part.extra = &stripExtra;
    if (const CPLErr error = base(part); error != CE_None) return error;
    if (request.extra != nullptr && request.extra->pfnProgress != nullptr &&
        !request.extra->pfnProgress(static_cast<double>(bottom - request.yOff) / request.ySize, "",
                                    request.extra->pProgressData)) {
      CPLError(CE_Failure, CPLE_UserInterrupt, "User terminated");
      return CE_Failure;
    }
  }
  return CE_None;
}

}  // namespace tilechart::gdal
