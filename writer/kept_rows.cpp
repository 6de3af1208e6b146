#include "writer/kept_rows.h"

#include <libdeflate.h>

#include <algorithm>
#include <future>
#include <memory>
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

// Rows of RGBA into row differences of RGB; the piece's first row is taken
// from zero, so that every piece restores on its own.
std::vector<uint8_t> Deflate(const uint8_t *rgba, uint32_t width, uint32_t rows) {
  const size_t rowBytes = size_t{width} * 3;
  std::vector<uint8_t> rgb(rowBytes * rows);
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t *row = rgba + size_t{y} * width * 4;
    const uint8_t *above = y == 0 ? nullptr : rgba + size_t{y - 1} * width * 4;
    uint8_t *out = rgb.data() + size_t{y} * rowBytes;
    for (uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        out[size_t{x} * 3 + c] =
            static_cast<uint8_t>(row[size_t{x} * 4 + c] - (above ? above[size_t{x} * 4 + c] : 0));
      }
    }
  }
  const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(1));
  if (!compressor) throw std::bad_alloc();
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(compressor.get(), rgb.size()));
  const size_t size =
      libdeflate_deflate_compress(compressor.get(), rgb.data(), rgb.size(), out.data(), out.size());
  if (size == 0) throw std::runtime_error("the kept rows could not be compressed");
  out.resize(size);
  out.shrink_to_fit();
  return out;
}

void Inflate(const std::vector<uint8_t> &deflated, uint32_t width, uint32_t rows, uint8_t *rgba) {
  const size_t rowBytes = size_t{width} * 3;
  std::vector<uint8_t> rgb(rowBytes * rows);
  const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) throw std::bad_alloc();
  if (libdeflate_deflate_decompress(decompressor.get(), deflated.data(), deflated.size(),
                                    rgb.data(), rgb.size(), nullptr) != LIBDEFLATE_SUCCESS) {
    throw std::runtime_error("the kept rows could not be restored");
  }
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t *in = rgb.data() + size_t{y} * rowBytes;
    uint8_t *row = rgba + size_t{y} * width * 4;
    const uint8_t *above = y == 0 ? nullptr : rgba + size_t{y - 1} * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        row[size_t{x} * 4 + c] =
            static_cast<uint8_t>(in[size_t{x} * 3 + c] + (above ? above[size_t{x} * 4 + c] : 0));
      }
      row[size_t{x} * 4 + 3] = 255;
    }
  }
}

}  // namespace

KeptRows::KeptRows(uint32_t width, uint64_t budget, unsigned threads)
    : width_(width), budget_(budget), threads_(std::max(1u, threads)) {}

bool KeptRows::Keep(const uint8_t *rgba, uint32_t rows) {
  if (overBudget_) return false;
  const uint32_t pieces = std::clamp<uint32_t>(rows / 8, 1, threads_);
  const uint32_t pieceRows = (rows + pieces - 1) / pieces;
  Band band;
  band.rows = rows;
  std::vector<std::future<std::vector<uint8_t>>> work;
  for (uint32_t top = 0; top < rows; top += pieceRows) {
    const uint32_t count = std::min(pieceRows, rows - top);
    band.pieces.push_back({count, {}});
    const uint8_t *from = rgba + size_t{top} * width_ * 4;
    work.push_back(std::async(std::launch::async,
                              [this, from, count] { return Deflate(from, width_, count); }));
  }
  uint64_t size = 0;
  for (size_t i = 0; i < work.size(); ++i) {
    band.pieces[i].deflated = work[i].get();
    size += band.pieces[i].deflated.size();
  }
  if (bytes_ + size > budget_) {
    overBudget_ = true;
    bands_ = {};
    bytes_ = 0;
    return false;
  }
  bytes_ += size;
  bands_.push_back(std::move(band));
  return true;
}

uint32_t KeptRows::Restore(uint8_t *rgba) {
  if (overBudget_ || restored_ >= bands_.size()) {
    throw std::logic_error("no kept band is left to restore");
  }
  Band &band = bands_[restored_++];
  const uint32_t rows = band.rows;
  std::vector<std::future<void>> work;
  uint8_t *to = rgba;
  for (const Piece &piece : band.pieces) {
    work.push_back(std::async(std::launch::async, [this, &piece, to] {
      Inflate(piece.deflated, width_, piece.rows, to);
    }));
    to += size_t{piece.rows} * width_ * 4;
  }
  for (auto &w : work) w.get();
  // A band restored is not needed again: its memory goes back at once.
  band = {};
  return rows;
}

}  // namespace tilechart::writer
