// Streaming chart output: each band's tiles are compressed side by side by
// a few worker threads, then handed to the sink in column order.
#include "writer/chart_stream_writer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "writer/chart_words.h"
#include "writer/tile_compressor.h"

namespace tilechart::writer {

namespace {

// Writes a chart band by band through a sink. The constructor fixes the header and the places of
// the index and checksum table, so the blocks can start right behind them and grow from there.
// WriteBand has the Compressors fill one block and checksum per column, assigns offsets, and sends
// blocks, index entries and checksums; Finish sends the header once every band is in. The calling
// thread compresses alongside the workers, and a job counter under a mutex tells them when a new
// band is ready.
constexpr uint64_t kOffsetLimit = UINT32_MAX;

}  // namespace

// Blocks arrive before the header that precedes them, so growing the vector leaves zeros in the
// gap until those bytes come. `out` must outlive the sink.
ChartSink MemorySink(Bytes &out) {
  return [&out](uint64_t offset, const uint8_t *data, size_t size) {
    if (offset + size > out.size()) out.resize(static_cast<size_t>(offset + size));
    if (size != 0) std::memcpy(out.data() + offset, data, size);
  };
}

// The tiles of one band, each cut from the band, turned bottom row first,
// compressed and stored complemented, by worker threads taking the next
// column until none is left.
class ChartStreamWriter::Compressors {
 public:
  // Slot 0 belongs to the thread that calls Run, so one thread fewer is started than asked for,
  // and with `threads` at 1 none is. The header is kept by reference and must outlive this object.
  Compressors(unsigned threads, int level, const ChartHeader &header) : header_(header) {
    for (unsigned i = 0; i < threads; ++i)
      deflaters_.push_back(std::make_unique<TileCompressor>(level));
    try {
      for (unsigned i = 1; i < threads; ++i) {
        workers_.emplace_back([this, i] { Work(*deflaters_[i]); });
      }
    } catch (...) {
      // A constructor that throws never reaches the destructor, and destroying a thread that was
      // not joined ends the program, so the workers already started are joined here.
      Stop();
      throw;
    }
  }

  ~Compressors() { Stop(); }

  // Fills blocks[column] and checksums[column] for every column of the band.
  void Run(const uint8_t *pixels, size_t stride, uint32_t rows, uint8_t fill,
           std::vector<Bytes> &blocks, std::vector<uint32_t> &checksums) {
    {
      // The previous Run waited for busy_ to reach 0, so no worker is using job_ or next_ while
      // they are replaced.
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = Job{pixels, stride, rows, fill, &blocks, &checksums};
      next_ = 0;
      busy_ = workers_.size();
      failure_ = nullptr;
      ++generation_;
    }
    wake_.notify_all();
    Drain(*deflaters_[0], tile_);
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait comes before the rethrow because workers reach the caller's pixels and blocks
    // through job_; leaving early would let those vectors go while still in use.
    done_.wait(lock, [this] { return busy_ == 0; });
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  struct Job {
    const uint8_t *pixels = nullptr;
    size_t stride = 0;
    uint32_t rows = 0;
    uint8_t fill = 0;
    std::vector<Bytes> *blocks = nullptr;
    std::vector<uint32_t> *checksums = nullptr;
  };

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &worker : workers_) worker.join();
    workers_.clear();
  }

  // Drain keeps every failure of a tile for Run to rethrow, so a worker
  // always reports back.
  void Work(TileCompressor &deflater) {
    std::vector<uint8_t> tile;
    uint64_t seen = 0;
    while (true) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Comparing generations means a worker that was not yet waiting when Run notified still
        // finds the job, and a spurious wake-up is not taken for one.
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
      }
      Drain(deflater, tile);
      std::lock_guard<std::mutex> lock(mutex_);
      if (--busy_ == 0) done_.notify_all();
    }
  }

  void Drain(TileCompressor &deflater, std::vector<uint8_t> &tile) {
    const uint32_t across = header_.tilesAcross;
    while (true) {
      // Each column goes to exactly one thread. Every thread overshoots once before it stops, so 3
      // columns shared by 2 threads leave the counter at 5.
      const uint32_t column = next_.fetch_add(1);
      if (column >= across) return;
      try {
        CompressTile(column, deflater, tile);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the first failure is kept; the remaining columns are still compressed.
        if (!failure_) failure_ = std::current_exception();
      }
    }
  }

  void CompressTile(uint32_t column, TileCompressor &deflater, std::vector<uint8_t> &tile) {
    const uint32_t width = header_.tileWidth;
    const uint32_t height = header_.tileHeight;
    // The buffer is reused between columns, so it is refilled whole; whatever the copy below does
    // not reach keeps the fill value.
    tile.assign(size_t{width} * height, job_.fill);
    const uint64_t left = uint64_t{column} * width;
    // With an image 1000 wide and tiles 300 wide, column 3 starts at 900 and copies 100 pixels. A
    // column wholly beyond the image gets 0 instead of a wrapped difference.
    const uint64_t inside = header_.imageWidth > left ? header_.imageWidth - left : 0;
    const auto copied = static_cast<size_t>(std::min<uint64_t>(inside, width));
    if (copied != 0) {
      for (uint32_t y = 0; y < job_.rows; ++y) {
        // Bottom row first, as the bitmap holds them.
        std::memcpy(tile.data() + size_t{height - 1 - y} * width,
                    job_.pixels + y * job_.stride + static_cast<size_t>(left), copied);
      }
    }
    Bytes &block = (*job_.blocks)[column];
    deflater.Compress(tile, block);
    // The checksum is taken over the stored form, so the block must be complemented first.
    ComplementBlock(block);
    (*job_.checksums)[column] = StoredBlockChecksum(block);
  }

  const ChartHeader &header_;
  std::vector<std::unique_ptr<TileCompressor>> deflaters_;  // one a thread, the caller's first
  // The calling thread's buffer; each worker has its own in Work.
  std::vector<uint8_t> tile_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Job job_;
  std::atomic<uint32_t> next_{0};
  // Workers still on the current job, not counting the calling thread; guarded by mutex_.
  size_t busy_ = 0;
  uint64_t generation_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
};

ChartStreamWriter::ChartStreamWriter(const ChartBuilder &settings, ChartSink sink, unsigned threads)
    : header_(settings.StoredHeader()), sink_(std::move(sink)) {
  if (header_.tileWidth == 0 || header_.tileHeight == 0) {
    throw host::Error(host::ErrorKind::kUsage, "tile width and height must be at least 1");
  }
  if (!GridFitsIndex(header_.tilesAcross, header_.tilesDown)) {
    throw host::Error(host::ErrorKind::kUsage, "the grid has more tiles than a chart can index");
  }
  if (uint64_t{header_.tilesDown} * header_.tileHeight < header_.imageHeight ||
      uint64_t{header_.tilesAcross} * header_.tileWidth < header_.imageWidth) {
    throw host::Error(host::ErrorKind::kUsage, "the grid does not cover the image");
  }
  // A streamed chart has no spans.
  header_.leadSkip1 = header_.leadSkip2 = header_.trailerSkip1 = header_.trailerSkip2 = 0;
  const uint64_t count = uint64_t{header_.tilesAcross} * header_.tilesDown;
  indexOffset_ = SDK_HEADER_SIZE;
  // For 6 tiles at version 4 the index takes 48 bytes and the checksums 24, so the first block
  // starts 72 bytes after the header.
  end_ = indexOffset_ + count * 8;
  if (header_.formatVersion >= 4) {
    checksumOffset_ = end_;
    end_ += count * 4;
  }
  if (end_ > kOffsetLimit) throw ChartTooLarge("chart too large for 32-bit offsets");
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // Threads share out the columns of one band, so more threads than columns would have nothing to
  // do.
  threads = std::min<unsigned>(threads, std::max<uint32_t>(1, header_.tilesAcross));
  compressors_ = std::make_unique<Compressors>(threads, settings.CompressionLevel(), header_);
}

ChartStreamWriter::~ChartStreamWriter() = default;

// An image 1000 rows high with tiles of 300 takes bands of 300, 300, 300 and 100 rows, then 0 for
// any further grid rows.
uint32_t ChartStreamWriter::NextBandRows() const {
  const uint64_t top = uint64_t{bandsWritten_} * header_.tileHeight;
  if (top >= header_.imageHeight) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(header_.tileHeight, header_.imageHeight - top));
}

void ChartStreamWriter::WriteBand(const uint8_t *pixels, size_t stride, uint32_t rows,
                                  uint8_t fill) {
  if (finished_ || bandsWritten_ >= header_.tilesDown) {
    throw host::Error(host::ErrorKind::kUsage, "every band of the chart has been written");
  }
  if (rows != NextBandRows()) {
    throw host::Error(host::ErrorKind::kUsage, "band " + std::to_string(bandsWritten_) + " needs " +
                                                   std::to_string(NextBandRows()) + " rows, got " +
                                                   std::to_string(rows));
  }
  if (rows != 0 && header_.imageWidth != 0 && (pixels == nullptr || stride < header_.imageWidth)) {
    throw host::Error(host::ErrorKind::kUsage, "a band's rows must hold imageWidth pixels");
  }
  const uint32_t across = header_.tilesAcross;
  std::vector<Bytes> blocks(across);
  std::vector<uint32_t> checksums(across);
  compressors_->Run(pixels, stride, rows, fill, blocks, checksums);

  // Band b (from the top) is grid row tilesDown - 1 - b from the bottom:
  // its index entries are contiguous.
  const uint32_t rowFromBottom = header_.tilesDown - 1 - bandsWritten_;
  // In a grid 5 across and 4 down, the first band is row 3 from the bottom and fills entries 15 to
  // 19.
  const uint64_t firstTile = uint64_t{rowFromBottom} * across;
  std::vector<TileIndexEntry> entries(across);
  uint64_t offset = end_;
  for (uint32_t column = 0; column < across; ++column) {
    // Every offset of the band is checked before the first sink call, so a band that does not fit
    // sends nothing.
    if (offset + blocks[column].size() > kOffsetLimit) {
      throw ChartTooLarge("chart too large for 32-bit offsets");
    }
    entries[column] = {static_cast<uint32_t>(blocks[column].size()), static_cast<uint32_t>(offset)};
    offset += blocks[column].size();
  }
  for (uint32_t column = 0; column < across; ++column) {
    sink_(entries[column].blockOffset, blocks[column].data(), blocks[column].size());
  }
  if (across != 0) {
    Bytes index(size_t{across} * sizeof(TileIndexEntry));
    std::memcpy(index.data(), entries.data(), index.size());
    sink_(indexOffset_ + firstTile * 8, index.data(), index.size());
    if (checksumOffset_ != 0) {
      Bytes table(size_t{across} * 4);
      for (uint32_t column = 0; column < across; ++column) {
        WriteWord(table, size_t{column} * 4, checksums[column]);
      }
      sink_(checksumOffset_ + firstTile * 4, table.data(), table.size());
    }
  }
  // These move only after every sink call has returned. If the sink throws, the same band is still
  // the next one and would go to the same offsets.
  end_ = offset;
  ++bandsWritten_;
}

void ChartStreamWriter::Finish() {
  if (finished_) return;
  if (bandsWritten_ != header_.tilesDown) {
    throw host::Error(host::ErrorKind::kUsage, "the chart ended after " +
                                                   std::to_string(bandsWritten_) + " of " +
                                                   std::to_string(header_.tilesDown) + " bands");
  }
  Bytes header(SDK_HEADER_SIZE);
  std::memcpy(header.data(), &header_, sizeof header_);
  sink_(0, header.data(), header.size());
  finished_ = true;
}

}  // namespace tilechart::writer
