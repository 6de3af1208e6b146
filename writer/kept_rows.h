// The rows of an RGBA image kept between two passes, compressed: each row
// as its difference from the row above, laid out as the planes green, red
// less green and blue less green (alpha is 255 and not kept), deflated by
// libdeflate's fastest level in pieces of a band side by side on a few
// threads. A scanned map scaled up keeps in about a seventh of its RGBA
// size.
//
// The kept bytes lie in one mapping reserved at the budget's size (pages
// not written take no memory), and the pages of each band restored are
// handed back to the system at once, so the process's memory falls as the
// second pass goes; bytes freed to the allocator would stay with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "writer/side_by_side.h"

namespace tilechart::writer {

class KeptRows {
 public:
  // Rows of `width` RGBA pixels; at most `budget` bytes kept; `threads`
  // pieces a band at once.
  KeptRows(uint32_t width, uint64_t budget, unsigned threads);
  // Unmaps the kept bytes.
  ~KeptRows();
  KeptRows(const KeptRows &) = delete;
  KeptRows &operator=(const KeptRows &) = delete;

  // Keeps the next band of `rows` rows. Once the kept bytes would pass the
  // budget everything kept is let go and this and every later call gives
  // false.
  bool Keep(const uint8_t *rgba, uint32_t rows);
  bool complete() const noexcept { return !overBudget_; }
  uint64_t bytes() const noexcept { return bytes_; }

  // Ends the keeping: the compressors and their buffers go.
  void EndKeeping();

  // The next kept band, in the order kept, into `rgba` (its rows x width x
  // 4 bytes); gives its row count. Throws std::logic_error past the last
  // band or once over budget.
  uint32_t Restore(uint8_t *rgba);

 private:
  struct Piece {
    uint32_t rows = 0;
    size_t offset = 0;  // in the mapping
    size_t size = 0;
  };
  struct Band {
    uint32_t rows = 0;
    std::vector<Piece> pieces;
  };

  struct Scratch;

  uint32_t width_;
  uint64_t budget_;
  SideBySide pool_;
  // One a worker, kept from band to band, so that the pieces' memory is
  // taken once.
  std::vector<std::unique_ptr<Scratch>> scratch_;
  uint64_t bytes_ = 0;
  std::mutex mutex_;            // the pieces of a band claim their place in turn
  uint8_t *mapping_ = nullptr;  // budget_ bytes reserved, or none
  size_t released_ = 0;         // bytes at its start handed back
  bool overBudget_ = false;
  void GiveUp();

  std::vector<Band> bands_;
  // The last row of the band kept (and restored) before, which the next
  // band's first row is taken from.
  std::vector<uint8_t> keptAbove_;
  std::vector<uint8_t> restoredAbove_;
  size_t restored_ = 0;
};

}  // namespace tilechart::writer
