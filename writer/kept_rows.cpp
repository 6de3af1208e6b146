/*
 * Keep() cuts a band into pieces, turns each into difference planes and deflates them on the
 * workers, and each piece claims the next free bytes of the mapping under the mutex. Restore()
 * takes the bands in the same order, inflates a band's pieces side by side, hands back the pages
 * passed and then undoes the differences row by row on the calling thread. Each direction carries
 * its own copy of the last row across bands, both starting as zeros. Calls run as Keep() for every
 * band, EndKeeping(), then Restore() for each; going over budget ends all of it for good.
 */
#include "writer/kept_rows.h"

#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

namespace tilechart::writer {

namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};
struct DecompressorDeleter {
  void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

// A worker uses the entry at its own index, so compressing and inflating need no lock. Restore()
// borrows the planes of entry 0 for a whole band.
struct KeptRows::Scratch {
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor{
      libdeflate_alloc_compressor(1)};
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor{
      libdeflate_alloc_decompressor()};
  std::vector<uint8_t> planes;
  std::vector<uint8_t> deflated;
};

namespace {

// Rows of RGBA into the planes of their differences from the row above
// (`above` for the first), deflated into `out`; gives the size.
size_t Deflate(const uint8_t *rgba, const uint8_t *above, uint32_t width, uint32_t rows,
               libdeflate_compressor *compressor, std::vector<uint8_t> &planes,
               std::vector<uint8_t> &out) {
  const size_t rowBytes = size_t{width} * 3;
  planes.resize(rowBytes * rows);
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t *row = rgba + size_t{y} * width * 4;
    // Taken from the source pixels, not from earlier output, which is what lets the pieces of a
    // band be deflated in any order.
    const uint8_t *up = y == 0 ? above : row - size_t{width} * 4;
    uint8_t *green = planes.data() + size_t{y} * rowBytes;
    uint8_t *red = green + width;
    uint8_t *blue = red + width;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t *p = row + size_t{x} * 4;
      const uint8_t *q = up + size_t{x} * 4;
      // Bytes wrap modulo 256 and Undo() wraps back the same way. Green 4 below green 250 gives
      // 10; red 20 below red 10 then gives 20 - 10 - 10 = 0, and Undo() finds 0 + 10 + 10 = 20
      // again.
      const auto g = static_cast<uint8_t>(p[1] - q[1]);
      green[x] = g;
      red[x] = static_cast<uint8_t>(p[0] - q[0] - g);
      blue[x] = static_cast<uint8_t>(p[2] - q[2] - g);
    }
  }
  // Room for the worst case, since libdeflate gives 0 when the result does not fit.
  out.resize(libdeflate_deflate_compress_bound(compressor, planes.size()));
  const size_t size =
      libdeflate_deflate_compress(compressor, planes.data(), planes.size(), out.data(), out.size());
  if (size == 0) throw std::runtime_error("the kept rows could not be compressed");
  return size;
}

void Inflate(const uint8_t *deflated, size_t deflatedSize, size_t size, uint8_t *planes,
             libdeflate_decompressor *decompressor) {
  // With a null last argument libdeflate requires exactly `size` bytes to come out, so a stream
  // that ends short fails too.
  if (libdeflate_deflate_decompress(decompressor, deflated, deflatedSize, planes, size, nullptr) !=
      LIBDEFLATE_SUCCESS) {
    throw std::runtime_error("the kept rows could not be restored");
  }
}

// Planes of differences back into RGBA rows, each from the one above.
void Undo(const uint8_t *planes, const uint8_t *above, uint32_t width, uint32_t rows,
          uint8_t *rgba) {
  const size_t rowBytes = size_t{width} * 3;
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t *row = rgba + size_t{y} * width * 4;
    // After the first row this points into pixels just written to `rgba`, so the rows must be
    // undone from the top down and cannot be shared out among threads.
    const uint8_t *up = y == 0 ? above : row - size_t{width} * 4;
    const uint8_t *green = planes + size_t{y} * rowBytes;
    const uint8_t *red = green + width;
    const uint8_t *blue = red + width;
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t *p = row + size_t{x} * 4;
      const uint8_t *q = up + size_t{x} * 4;
      p[0] = static_cast<uint8_t>(red[x] + green[x] + q[0]);
      p[1] = static_cast<uint8_t>(green[x] + q[1]);
      p[2] = static_cast<uint8_t>(blue[x] + green[x] + q[2]);
      p[3] = 255;
    }
  }
}

}  // namespace

KeptRows::KeptRows(uint32_t width, uint64_t budget, unsigned threads)
    : width_(width),
      budget_(budget),
      pool_(threads),
      keptAbove_(size_t{width} * 4, 0),
      restoredAbove_(size_t{width} * 4, 0) {
  for (unsigned i = 0; i < pool_.workers(); ++i) {
    scratch_.push_back(std::make_unique<Scratch>());
    if (!scratch_.back()->compressor || !scratch_.back()->decompressor) throw std::bad_alloc();
  }
  // mmap refuses a length of zero, so a zero budget goes straight to the path of a failed mapping.
  void *mapping = budget_ == 0 ? MAP_FAILED
                               : mmap(nullptr, budget_, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) {
    overBudget_ = true;  // nothing can be kept: the source is read twice
  } else {
    mapping_ = static_cast<uint8_t *>(mapping);
  }
}

KeptRows::~KeptRows() { GiveUp(); }

void KeptRows::GiveUp() {
  // Clearing the pointer afterwards lets the destructor call this again without unmapping twice.
  if (mapping_ != nullptr) munmap(mapping_, budget_);
  mapping_ = nullptr;
  overBudget_ = true;
  bands_ = {};
  bytes_ = 0;
}

bool KeptRows::Keep(const uint8_t *rgba, uint32_t rows) {
  if (overBudget_) return false;
  // Pieces have about eight rows or more where the band allows it, and number at most one a
  // worker. 100 rows on 8 workers give 8 pieces: seven of 13 rows and one of 9. A band of no rows
  // gets no pieces but still counts as a band.
  const uint32_t pieces = std::clamp<uint32_t>(rows / 8, 1, pool_.workers());
  const uint32_t pieceRows = (rows + pieces - 1) / pieces;
  Band band;
  band.rows = rows;
  for (uint32_t top = 0; top < rows; top += pieceRows) {
    band.pieces.push_back({std::min(pieceRows, rows - top), {}});
  }
  pool_.Run(band.pieces.size(), [&](size_t i, unsigned worker) {
    const uint32_t top = static_cast<uint32_t>(i) * pieceRows;
    const uint8_t *from = rgba + size_t{top} * width_ * 4;
    const uint8_t *above = top == 0 ? keptAbove_.data() : from - size_t{width_} * 4;
    Scratch &scratch = *scratch_[worker];
    const size_t size = Deflate(from, above, width_, band.pieces[i].rows, scratch.compressor.get(),
                                scratch.planes, scratch.deflated);
    // Deflating is done by now, so the lock covers just the claim and the copy. Pieces land in the
    // order they finish, not top to bottom, hence the offset stored with each.
    std::lock_guard<std::mutex> lock(mutex_);
    if (overBudget_ || bytes_ + size > budget_) {
      overBudget_ = true;
      return;
    }
    std::copy_n(scratch.deflated.data(), size, mapping_ + bytes_);
    band.pieces[i].offset = static_cast<size_t>(bytes_);
    band.pieces[i].size = size;
    bytes_ += size;
  });
  // The mapping is let go after the run and not inside it, because another worker may still be
  // copying into it.
  if (overBudget_) {
    GiveUp();
    return false;
  }
  bands_.push_back(std::move(band));
  if (rows != 0) {
    std::copy_n(rgba + size_t{rows - 1} * width_ * 4, keptAbove_.size(), keptAbove_.data());
  }
  return true;
}

// The decompressors stay for Restore(). Keep() must not follow, as its workers would have no
// compressor.
void KeptRows::EndKeeping() {
  for (auto &scratch : scratch_) {
    scratch->compressor.reset();
    scratch->planes = {};
    scratch->deflated = {};
  }
}

uint32_t KeptRows::Restore(uint8_t *rgba) {
  if (overBudget_ || restored_ >= bands_.size()) {
    throw std::logic_error("no kept band is left to restore");
  }
  Band &band = bands_[restored_++];
  const uint32_t rows = band.rows;
  // Inflated side by side; the differences are then undone in order, each
  // row needing the one above.
  const size_t rowBytes = size_t{width_} * 3;
  std::vector<uint8_t> &planes = scratch_[0]->planes;
  planes.resize(rowBytes * rows);
  std::vector<size_t> starts;
  size_t at = 0;
  // Each piece inflates to a known size, so its place in the planes is fixed beforehand: at width
  // 100, pieces of 13 rows start at 0, 3900 and 7800.
  for (const Piece &piece : band.pieces) {
    starts.push_back(at);
    at += rowBytes * piece.rows;
  }
  size_t end = 0;
  // The last piece of the band need not lie last in the mapping, so the furthest end is looked
  // for.
  for (const Piece &piece : band.pieces) end = std::max(end, piece.offset + piece.size);
  pool_.Run(band.pieces.size(), [&](size_t i, unsigned worker) {
    const Piece &piece = band.pieces[i];
    Inflate(mapping_ + piece.offset, piece.size, rowBytes * piece.rows, planes.data() + starts[i],
            scratch_[worker]->decompressor.get());
  });
  // Bands lie one after another: the whole pages before this band's end
  // are done with.
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounded down, because the page holding the end may also hold the start of the next band. With
  // 4096-byte pages an end of 10000 releases up to 8192. This has to follow the inflating:
  // released pages read back as zeros.
  const size_t done = end / page * page;
  if (done > released_) {
    madvise(mapping_ + released_, done - released_, MADV_DONTNEED);
    released_ = done;
  }
  Undo(planes.data(), restoredAbove_.data(), width_, rows, rgba);
  if (rows != 0) {
    std::copy_n(rgba + size_t{rows - 1} * width_ * 4, restoredAbove_.size(), restoredAbove_.data());
  }
  // A band restored is not needed again: its memory goes back at once.
  band = {};
  return rows;
}

}  // namespace tilechart::writer
