// Decoding a multi-block read's tiles on several threads.
#include "gdal/parallel_read.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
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

// Whether a read can go straight into the caller's buffer: palette
// indices at full resolution, one byte a pixel, rows top to bottom.
bool GoesStraight(const RasterRequest &request) {
  return request.bufXSize == request.xSize && request.bufYSize == request.ySize &&
         request.bufType == GDT_Byte && request.pixelSpace == 1 &&
         request.lineSpace >= request.xSize;
}

// The part of tile (column, row) inside the request, and where it goes in
// the request's buffer.
host::TileRegion RegionOf(const RasterRequest &request, int blockWidth, int blockHeight, int column,
                          int row) {
  const int tileLeft = column * blockWidth, tileTop = row * blockHeight;
  const int left = std::max(request.xOff, tileLeft);
  const int right = std::min(request.xOff + request.xSize, tileLeft + blockWidth);
  const int top = std::max(request.yOff, tileTop);
  const int bottom = std::min(request.yOff + request.ySize, tileTop + blockHeight);
  host::TileRegion region;
  region.left = static_cast<uint32_t>(left - tileLeft);
  region.top = static_cast<uint32_t>(top - tileTop);
  region.width = static_cast<uint32_t>(right - left);
  region.height = static_cast<uint32_t>(bottom - top);
  region.out = static_cast<uint8_t *>(request.data) + (top - request.yOff) * request.lineSpace +
               (left - request.xOff);
  region.stride = static_cast<size_t>(request.lineSpace);
  return region;
}

// Copies a region out of a cached block (top row first, blockWidth a row).
void CopyFromBlock(const GByte *block, int blockWidth, const host::TileRegion &region) {
  const GByte *in = block + size_t{region.top} * blockWidth + region.left;
  uint8_t *out = region.out;
  for (uint32_t y = 0; y < region.height; ++y) {
    std::memcpy(out, in, region.width);
    in += blockWidth;
    out += region.stride;
  }
}

// Thrown to stop a straight read: a tile failed (and was reported), or the
// caller's progress function asked to stop.
struct Stop {
  bool tileFailed;
};

// Whether the tiles a request only partly covers should go through GDAL's
// block cache: a neighbouring window (a viewer panning, a warper's next
// chunk) is likely to read them again, which pays for the extra copy only
// when this reader's share of the cache holds the edges of many windows
// like this one. Many readers at once, each with a small share, and reads
// that cover their tiles whole (gdal_translate's swaths) go straight.
bool CachesEdges(const BlockRange &range, int blockWidth, int blockHeight) {
  const int64_t tiles =
      int64_t{range.lastColumn - range.firstColumn + 1} * (range.lastRow - range.firstRow + 1);
  const int64_t readers = std::max(1u, activeReaders.load(std::memory_order_relaxed));
  return GDALGetCacheMax64() / readers >= 16 * tiles * blockWidth * blockHeight;
}

// Reads a request of palette indices at full resolution straight into its
// buffer: each tile's part of the window goes from the module's bitmap
// block to the buffer, without GDAL's block cache in between (tiles already
// in the cache are copied from there; tiles the window covers only in part
// go through the cache too where CachesEdges says so). Tiles are decoded on
// up to `threads` of the pool's threads, or one after the other on this
// thread alone.
CPLErr ReadStraight(GDALRasterBand &band, ChartDataset &dataset, const RasterRequest &request,
                    const BlockRange &range, unsigned threads) {
  int blockWidth = 0, blockHeight = 0;
  band.GetBlockSize(&blockWidth, &blockHeight);
  const bool cacheEdges = CachesEdges(range, blockWidth, blockHeight);
  struct Piece {
    host::TilePosition position;
    host::TileRegion region;
    GDALRasterBlock *block;  // made and locked here for a tile that goes through the cache
    bool lastOfRow;          // the last piece of its tile row: progress is reported after it
  };
  std::vector<Piece> pieces;
  for (int row = range.firstRow; row <= range.lastRow; ++row) {
    for (int column = range.firstColumn; column <= range.lastColumn; ++column) {
      const host::TileRegion region = RegionOf(request, blockWidth, blockHeight, column, row);
      if (GDALRasterBlock *cached = band.TryGetLockedBlockRef(column, row)) {
        CopyFromBlock(static_cast<const GByte *>(cached->GetDataRef()), blockWidth, region);
        cached->DropLock();
        continue;
      }
      // The tile's pixels inside the raster, against the window's part.
      const bool whole =
          region.width ==
              static_cast<uint32_t>(std::min(blockWidth, band.GetXSize() - column * blockWidth)) &&
          region.height ==
              static_cast<uint32_t>(std::min(blockHeight, band.GetYSize() - row * blockHeight));
      GDALRasterBlock *block =
          cacheEdges && !whole ? band.GetLockedBlockRef(column, row, TRUE) : nullptr;
      pieces.push_back({{column, row}, region, block, false});
    }
    if (!pieces.empty()) pieces.back().lastOfRow = true;
  }
  if (pieces.empty()) return CE_None;

  // Every block made here goes back to the cache, filled, or out of it.
  size_t handedBack = 0;
  const auto handBack = [&](size_t i, bool filled) {
    handedBack = i + 1;
    GDALRasterBlock *block = pieces[i].block;
    if (block == nullptr) return;
    block->DropLock();
    if (!filled) band.FlushBlock(pieces[i].position.column, pieces[i].position.row, FALSE);
  };
  struct Remaining {
    std::function<void()> handBack;
    ~Remaining() { handBack(); }
  } const remaining{[&] {
    for (size_t i = handedBack; i < pieces.size(); ++i) handBack(i, false);
  }};

  const host::PoolChart &chart = dataset.chart();
  const auto decode = [&](const host::ModulePool::Lease &lease, const Piece &piece) {
    const host::TilePosition at = piece.position;
    if (piece.block == nullptr)
      return chart.CheckTileRegion(lease, at.column, at.row, piece.region);
    auto *data = static_cast<uint8_t *>(piece.block->GetDataRef());
    const host::TileOutcome outcome =
        chart.CheckTileTopDown(lease, at.column, at.row, data, static_cast<size_t>(blockWidth));
    if (outcome.ok()) CopyFromBlock(data, blockWidth, piece.region);
    return outcome;
  };
  GDALRasterIOExtraArg *extra = request.extra;
  const auto goOn = [&](const Piece &piece) {
    if (!piece.lastOfRow || extra == nullptr || extra->pfnProgress == nullptr) return true;
    const int bottom =
        std::min(request.yOff + request.ySize, (piece.position.row + 1) * blockHeight);
    return extra->pfnProgress(static_cast<double>(bottom - request.yOff) / request.ySize, "",
                              extra->pProgressData) != FALSE;
  };
  const auto deliver = [&](uint64_t i, const host::TileOutcome &outcome) {
    handBack(static_cast<size_t>(i), outcome.ok());
    if (!outcome.ok()) {
      dataset.ReportTileFailure(outcome);
      throw Stop{true};
    }
    if (!goOn(pieces[i])) throw Stop{false};
  };
  try {
    if (threads < 2 || pieces.size() < 2) {
      // One instance for the whole window.
      const host::ModulePool::Lease lease = chart.pool().Acquire();
      for (size_t i = 0; i < pieces.size(); ++i) deliver(i, decode(lease, pieces[i]));
      return CE_None;
    }
    CPLDebug("TileChart", "%s: %zu tiles decoded ahead on up to %u threads",
             dataset.GetDescription(), pieces.size(), threads);
    host::RunInOrder<host::TileOutcome>(
        chart.pool(), pieces.size(),
        [&](const host::ModulePool::Lease &lease, uint64_t i) { return decode(lease, pieces[i]); },
        [&](uint64_t i, host::TileOutcome &outcome) { deliver(i, outcome); }, threads,
        pieces.size());
    return CE_None;
  } catch (const Stop &stop) {
    if (!stop.tileFailed) CPLError(CE_Failure, CPLE_UserInterrupt, "User terminated");
    return CE_Failure;
  } catch (const std::bad_alloc &) {
    CPLError(CE_Failure, CPLE_OutOfMemory, "%s: out of memory", dataset.GetDescription());
    return CE_Failure;
  } catch (const std::exception &e) {
    CPLError(CE_Failure, CPLE_AppDefined, "%s: %s", dataset.GetDescription(), e.what());
    return CE_Failure;
  }
}

}  // namespace

CPLErr ReadInParallel(GDALRasterBand &indices, ChartDataset &dataset, const RasterRequest &request,
                      bool straight, const BaseRasterIO &base) {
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
  if (straight && GoesStraight(request))
    return ReadStraight(indices, dataset, request, all, threads);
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
