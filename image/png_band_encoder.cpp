#include "image/png_band_encoder.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "image/deflate_stream_end.h"
#include "image/png_chunks.h"

namespace tilechart::image {

namespace {

// About this much of raw rows a band: large enough that restarting the
// compressor's history costs well under 1 % of the file, small enough for
// a few bands a thread to stay a few megabytes.
constexpr size_t kBandBytes = size_t{1} << 20;
constexpr uint32_t kPngDimensionLimit = 0x7FFFFFFFu;
// The two bytes that open the zlib stream: deflate with a 32 KiB window,
// and zlib's hint of the level.
std::vector<uint8_t> ZlibHeader(int level) {
  const unsigned hint = level < 2 ? 0 : (level < 6 ? 1 : (level == 6 ? 2 : 3));
  unsigned header = 0x78u << 8 | hint << 6;
  header += 31 - header % 31;
  return {static_cast<uint8_t>(header >> 8), static_cast<uint8_t>(header)};
}

struct Band {
  std::vector<uint8_t> raw;  // each row: filter byte 0, then the indices
  size_t rawSize = 0;
  bool first = false;
  bool last = false;
  // Kept at the compressor's bound for the band, so that it is not
  // cleared again for every band; the stream is its first deflatedSize bytes.
  std::vector<uint8_t> deflated;
  size_t deflatedSize = 0;
  uint32_t adler = 1;
  std::vector<uint8_t> chunk;  // the finished IDAT chunks, but for the last band
  bool done = false;
  std::exception_ptr error;
};

// zlib's own sync flush, for a band whose stream cannot be walked (which
// libdeflate's never are): valid output whatever happens.
void DeflateWithZlib(Band &band, int level) {
  z_stream stream{};
  if (deflateInit2(&stream, std::min(level, 9), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  const size_t bound = deflateBound(&stream, static_cast<uLong>(band.rawSize)) + 16;
  if (band.deflated.size() < bound) band.deflated.resize(bound);
  stream.next_in = band.raw.data();
  stream.avail_in = static_cast<uInt>(band.rawSize);
  stream.next_out = band.deflated.data();
  stream.avail_out = static_cast<uInt>(band.deflated.size());
  const int result = deflate(&stream, band.last ? Z_FINISH : Z_SYNC_FLUSH);
  const size_t produced = band.deflated.size() - stream.avail_out;
  deflateEnd(&stream);
  if (result != (band.last ? Z_STREAM_END : Z_OK)) throw ImageError("cannot compress PNG rows");
  band.deflatedSize = produced;
}

struct LibdeflateDeleter {
  void operator()(libdeflate_compressor *compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

// What one thread compresses bands with: ISA-L's deflate at levels 1 to 3,
// libdeflate at the others.
struct BandCompressor {
  int level = kPngDefaultLevel;
  std::unique_ptr<libdeflate_compressor, LibdeflateDeleter> libdeflate;
  std::unique_ptr<isal_zstream> isal;
  std::vector<uint8_t> isalLevelBuffer;
};

bool Flushes(int level) { return level >= 1 && level <= ISAL_DEF_MAX_LEVEL; }

size_t IsalLevelBufferSize(int level) {
  switch (level) {
    case 1:
      return ISAL_DEF_LVL1_DEFAULT;
    case 2:
      return ISAL_DEF_LVL2_DEFAULT;
    default:
      return ISAL_DEF_LVL3_DEFAULT;
  }
}

// ISA-L ends a band that is not the last with a sync flush: its blocks end
// on a byte boundary with an empty stored block and no final flag, so the
// next band's stream follows as it is, and nothing has to be found in the
// output. False when the output did not fit (zlib then does the band).
bool DeflateWithIsal(Band &band, BandCompressor &compressor) {
  const size_t bound = band.rawSize + band.rawSize / 16 + 64 * 1024;
  if (band.deflated.size() < bound) band.deflated.resize(bound);
  isal_zstream &stream = *compressor.isal;
  isal_deflate_init(&stream);
  stream.level = static_cast<uint32_t>(compressor.level);
  stream.level_buf = compressor.isalLevelBuffer.data();
  stream.level_buf_size = static_cast<uint32_t>(compressor.isalLevelBuffer.size());
  stream.end_of_stream = band.last ? 1 : 0;
  stream.flush = band.last ? NO_FLUSH : SYNC_FLUSH;
  stream.next_in = band.raw.data();
  stream.avail_in = static_cast<uint32_t>(band.rawSize);
  stream.next_out = band.deflated.data();
  stream.avail_out = static_cast<uint32_t>(band.deflated.size());
  if (isal_deflate(&stream) != COMP_OK || stream.avail_in != 0 || stream.avail_out == 0) {
    return false;
  }
  if (band.last && stream.internal_state.state != ZSTATE_END) return false;
  band.deflatedSize = band.deflated.size() - stream.avail_out;
  return true;
}

// With libdeflate, which ends every stream with a final block, a band but
// the last is made joinable afterwards: the final block, found by walking
// the stream, loses its flag and an empty stored block pads the stream to
// a byte boundary.
void DeflateWithLibdeflate(Band &band, BandCompressor &compressor) {
  libdeflate_compressor *libdeflate = compressor.libdeflate.get();
  const int level = compressor.level;
  // Room for the stream and the empty stored block that pads it.
  const size_t bound = libdeflate_deflate_compress_bound(libdeflate, band.rawSize) + 8;
  if (band.deflated.size() < bound) band.deflated.resize(bound);
  const size_t size = libdeflate_deflate_compress(libdeflate, band.raw.data(), band.rawSize,
                                                  band.deflated.data(), band.deflated.size());
  band.deflatedSize = size;
  if (size == 0) {
    DeflateWithZlib(band, level);
  } else if (!band.last) {
    const std::optional<DeflateStreamEnd> end = FindDeflateStreamEnd(band.deflated.data(), size);
    if (!end) {
      DeflateWithZlib(band, level);
    } else {
      uint8_t *bytes = band.deflated.data();
      bytes[end->finalBlockBit / 8] &= static_cast<uint8_t>(~(1u << (end->finalBlockBit % 8)));
      if (end->endBit % 8 != 0) {
        bytes[end->endBit / 8] &= static_cast<uint8_t>((1u << (end->endBit % 8)) - 1);
      }
      // Three zero bits (not final, stored), then to the byte boundary,
      // then the empty block's length and its complement.
      size_t at = static_cast<size_t>(end->endBit / 8);
      if (end->endBit % 8 != 0) ++at;
      if (end->endBit % 8 == 0 || end->endBit % 8 > 5) bytes[at++] = 0;
      const uint8_t emptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};
      std::memcpy(bytes + at, emptyStored, sizeof emptyStored);
      band.deflatedSize = at + sizeof emptyStored;
    }
  }
}

// Compresses one band; but for the last, its stream ends on a byte
// boundary without the final flag, joinable to the next.
void CompressBand(Band &band, BandCompressor &compressor) {
  const int level = compressor.level;
  band.adler = libdeflate_adler32(1, band.raw.data(), band.rawSize);
  if (!Flushes(level)) {
    DeflateWithLibdeflate(band, compressor);
  } else if (!DeflateWithIsal(band, compressor)) {
    DeflateWithZlib(band, level);
  }
  if (!band.last) {
    band.chunk.clear();
    std::vector<uint8_t> data;
    const uint8_t *payload = band.deflated.data();
    size_t payloadSize = band.deflatedSize;
    if (band.first) {
      data = ZlibHeader(level);
      data.insert(data.end(), payload, payload + payloadSize);
      payload = data.data();
      payloadSize = data.size();
    }
    AppendPngChunks(band.chunk, "IDAT", payload, payloadSize);
  }
}

using Compressor = std::unique_ptr<BandCompressor>;

Compressor MakeCompressor(int level) {
  auto compressor = std::make_unique<BandCompressor>();
  compressor->level = level;
  if (Flushes(level)) {
    compressor->isal = std::make_unique<isal_zstream>();
    compressor->isalLevelBuffer.resize(IsalLevelBufferSize(level));
  } else {
    compressor->libdeflate.reset(libdeflate_alloc_compressor(level));
    if (!compressor->libdeflate) throw std::bad_alloc();
  }
  return compressor;
}

}  // namespace

struct PalettePngEncoder::Pool {
  uint32_t width = 0;
  uint32_t height = 0;
  int level = kPngDefaultLevel;
  uint32_t bandRows = 1;
  size_t maxPending = 1;
  PngSink sink;

  uint32_t rowsAdded = 0;
  uint32_t rowsInBand = 0;
  bool firstBand = true;
  bool finished = false;
  uint32_t adler = 1;
  std::unique_ptr<Band> filling;
  std::vector<std::unique_ptr<Band>> spare;
  // Bands handed out, in file order.
  std::deque<std::unique_ptr<Band>> pending;

  // With one thread there are no workers and `inlineCompressor` does it.
  Compressor inlineCompressor;
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable finishedBand;
  std::deque<Band *> queue;
  bool stopping = false;

  void Work() {
    Compressor compressor;
    std::exception_ptr setup;
    try {
      compressor = MakeCompressor(level);
    } catch (...) {
      setup = std::current_exception();
    }
    for (;;) {
      Band *band = nullptr;
      {
        std::unique_lock lock(mutex);
        work.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping) return;
        band = queue.front();
        queue.pop_front();
      }
      std::exception_ptr error = setup;
      if (!error) {
        try {
          CompressBand(*band, *compressor);
        } catch (...) {
          error = std::current_exception();
        }
      }
      {
        std::lock_guard lock(mutex);
        band->error = error;
        band->done = true;
      }
      finishedBand.notify_all();
    }
  }

  void Stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    work.notify_all();
    for (std::thread &worker : workers) worker.join();
    workers.clear();
  }

  std::unique_ptr<Band> NewBand() {
    std::unique_ptr<Band> band;
    if (spare.empty()) {
      band = std::make_unique<Band>();
    } else {
      // The buffers of a band already written are used again.
      band = std::move(spare.back());
      spare.pop_back();
      band->rawSize = 0;
      band->first = band->last = band->done = false;
      band->deflatedSize = 0;
      band->chunk.clear();
      band->adler = 1;
      band->error = nullptr;
    }
    band->raw.resize(size_t{bandRows} * (size_t{width} + 1));
    return band;
  }

  void WriteOldest() {
    Band &band = *pending.front();
    {
      std::unique_lock lock(mutex);
      finishedBand.wait(lock, [&band] { return band.done; });
    }
    if (band.error) std::rethrow_exception(band.error);
    adler = static_cast<uint32_t>(
        adler32_combine(adler, band.adler, static_cast<z_off_t>(band.rawSize)));
    if (band.last) {
      std::vector<uint8_t> data;
      if (band.first) data = ZlibHeader(level);
      data.insert(data.end(), band.deflated.data(), band.deflated.data() + band.deflatedSize);
      PutBig32(data, adler);
      std::vector<uint8_t> tail;
      AppendPngChunks(tail, "IDAT", data.data(), data.size());
      AppendPngChunks(tail, "IEND", nullptr, 0);
      sink(tail.data(), tail.size());
    } else {
      sink(band.chunk.data(), band.chunk.size());
    }
    spare.push_back(std::move(pending.front()));
    pending.pop_front();
  }

  void Submit() {
    std::unique_ptr<Band> band = std::move(filling);
    band->rawSize = size_t{rowsInBand} * (size_t{width} + 1);
    band->first = firstBand;
    band->last = rowsAdded == height;
    firstBand = false;
    rowsInBand = 0;
    Band *handed = band.get();
    pending.push_back(std::move(band));
    if (workers.empty()) {
      CompressBand(*handed, *inlineCompressor);
      handed->done = true;
    } else {
      {
        std::lock_guard lock(mutex);
        queue.push_back(handed);
      }
      work.notify_one();
    }
    // Writes whatever is ready in order, and waits once too much is held.
    for (;;) {
      if (pending.empty()) break;
      bool ready = false;
      {
        std::lock_guard lock(mutex);
        ready = pending.front()->done;
      }
      if (!ready && pending.size() <= maxPending) break;
      WriteOldest();
    }
  }
};

PalettePngEncoder::PalettePngEncoder(uint32_t width, uint32_t height, const RgbPalette &palette,
                                     const PngEncoding &encoding, PngSink sink)
    : pool_(std::make_unique<Pool>()) {
  if (width == 0 || height == 0 || width > kPngDimensionLimit || height > kPngDimensionLimit) {
    throw ImageError("a PNG image is 1 to " + std::to_string(kPngDimensionLimit) +
                     " pixels a side, not " + std::to_string(width) + " x " +
                     std::to_string(height));
  }
  if (encoding.level < kPngMinLevel || encoding.level > kPngMaxLevel) {
    throw ImageError("PNG compression level " + std::to_string(encoding.level) +
                     " is not between " + std::to_string(kPngMinLevel) + " and " +
                     std::to_string(kPngMaxLevel));
  }
  Pool &pool = *pool_;
  pool.width = width;
  pool.height = height;
  pool.level = encoding.level;
  pool.sink = std::move(sink);
  const size_t rowBytes = size_t{width} + 1;
  pool.bandRows = encoding.bandRows != 0
                      ? encoding.bandRows
                      : static_cast<uint32_t>(std::max<size_t>(1, kBandBytes / rowBytes));
  // A band stays under 1 GiB whatever is asked (zlib's fallback counts in
  // 32 bits), and a band holds at least one row.
  const auto rowsLimit = static_cast<uint32_t>(std::max<size_t>(1, kPngChunkLimit / rowBytes));
  pool.bandRows = std::min({pool.bandRows, height, rowsLimit});
  unsigned threads = encoding.threads != 0 ? encoding.threads : std::thread::hardware_concurrency();
  // No more threads than bands: a small image (a viewer's tile) is one
  // band, compressed on the calling thread without starting any.
  const uint32_t bands = (height - 1) / pool.bandRows + 1;
  threads = std::clamp(threads, 1u, bands);

  std::vector<uint8_t> head = PngHead(width, height, 3);  // 3: palette
  std::vector<uint8_t> colours;
  for (const Rgb &c : palette) {
    colours.push_back(c.red);
    colours.push_back(c.green);
    colours.push_back(c.blue);
  }
  AppendPngChunks(head, "PLTE", colours.data(), colours.size());

  try {
    if (threads == 1) {
      pool.inlineCompressor = MakeCompressor(pool.level);
    } else {
      // Two bands a thread: one being compressed, one waiting its turn.
      pool.maxPending = size_t{threads} * 2;
      for (unsigned i = 0; i < threads; ++i) pool.workers.emplace_back([&pool] { pool.Work(); });
    }
    pool.sink(head.data(), head.size());
  } catch (...) {
    pool.Stop();
    throw;
  }
}

PalettePngEncoder::~PalettePngEncoder() { pool_->Stop(); }

void PalettePngEncoder::AddRows(const uint8_t *rows, size_t stride, uint32_t count) {
  if (count > pool_->height - pool_->rowsAdded) throw ImageError("more rows than the image holds");
  const uint32_t width = pool_->width;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *from = rows + size_t{i} * stride;
    AddRow([from, width](uint8_t *row) { std::memcpy(row, from, width); });
  }
}

void PalettePngEncoder::AddRow(const std::function<void(uint8_t *row)> &fill) {
  Pool &pool = *pool_;
  if (pool.rowsAdded == pool.height) throw ImageError("more rows than the image holds");
  if (!pool.filling) pool.filling = pool.NewBand();
  uint8_t *to = pool.filling->raw.data() + size_t{pool.rowsInBand} * (size_t{pool.width} + 1);
  to[0] = 0;  // no filter
  fill(to + 1);
  ++pool.rowsInBand;
  ++pool.rowsAdded;
  if (pool.rowsInBand == pool.bandRows || pool.rowsAdded == pool.height) pool.Submit();
}

void PalettePngEncoder::Finish() {
  Pool &pool = *pool_;
  if (pool.rowsAdded != pool.height) {
    throw ImageError("image ended after " + std::to_string(pool.rowsAdded) + " of " +
                     std::to_string(pool.height) + " rows");
  }
  while (!pool.pending.empty()) pool.WriteOldest();
  pool.finished = true;
}

std::vector<uint8_t> EncodePalettePng(uint32_t width, uint32_t height, const RgbPalette &palette,
                                      const uint8_t *indices, const PngEncoding &encoding) {
  std::vector<uint8_t> file;
  PalettePngEncoder encoder(
      width, height, palette, encoding,
      [&file](const uint8_t *bytes, size_t size) { file.insert(file.end(), bytes, bytes + size); });
  encoder.AddRows(indices, width, height);
  encoder.Finish();
  return file;
}

}  // namespace tilechart::image
