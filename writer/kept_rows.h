// The rows of an RGBA image kept between two passes, compressed: red,
// green and blue of each row as its difference from the row above (alpha
// is 255 and not kept), deflated by libdeflate's fastest level in pieces of
// a band, side by side on a few threads. A scanned map keeps in about a
// fifth of its RGBA size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tilechart::writer {

class KeptRows {
 public:
  // Rows of `width` RGBA pixels; at most `budget` bytes kept; `threads`
  // pieces a band at once.
  KeptRows(uint32_t width, uint64_t budget, unsigned threads);

  // Keeps the next band of `rows` rows. Once the kept bytes would pass the
  // budget everything kept is let go and this and every later call gives
  // false.
  bool Keep(const uint8_t *rgba, uint32_t rows);
  bool complete() const noexcept { return !overBudget_; }
  uint64_t bytes() const noexcept { return bytes_; }

  // The next kept band, in the order kept, into `rgba` (its rows x width x
  // 4 bytes); gives its row count. Throws std::logic_error past the last
  // band or once over budget.
  uint32_t Restore(uint8_t *rgba);

 private:
  struct Piece {
    uint32_t rows = 0;
    std::vector<uint8_t> deflated;
  };
  struct Band {
    uint32_t rows = 0;
    std::vector<Piece> pieces;
  };

  uint32_t width_;
  uint64_t budget_;
  unsigned threads_;
  uint64_t bytes_ = 0;
  bool overBudget_ = false;
  std::vector<Band> bands_;
  size_t restored_ = 0;
};

}  // namespace tilechart::writer
