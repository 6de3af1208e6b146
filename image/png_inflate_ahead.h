// A PNG file handed to libpng with its image data inflated ahead, on a
// thread of its own, by ISA-L's inflater (two to three times zlib's speed),
// so that libpng's own work (filters, bit depths, palettes, interlace,
// transforms) runs beside the inflating instead of after it.
//
// The thread walks the file's chunks and passes every chunk through as it
// is, except the first run of IDAT chunks: their zlib stream is inflated
// (each chunk's CRC and the stream's Adler-32 checked) and handed on
// re-wrapped as stored deflate blocks in IDAT chunks of its own (CRCs
// computed afresh), a valid PNG of the same pixels that libpng's zlib only
// copies. The CRCs of the critical chunks passed through are checked here
// too, so libpng may skip its own check of them (and of the Adler-32).
//
// Damage is reported in libpng's and zlib's words ("IDAT: CRC error",
// "Read Error", "IDAT: invalid ...", "IDAT: incorrect data check") at the
// place in the stream where the damage lies, so the reader explains it as
// it explains libpng's own. Bytes after the stream's end pass on as they
// are, for libpng to judge.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tilechart::image {

class PngInflateAhead {
 public:
  // Starts reading `file` (at its start; not closed here) on a thread.
  explicit PngInflateAhead(std::FILE *file);
  // Stops the thread, wherever it is.
  ~PngInflateAhead();
  PngInflateAhead(const PngInflateAhead &) = delete;
  PngInflateAhead &operator=(const PngInflateAhead &) = delete;

  // The next `size` bytes of the file as re-wrapped into `out`: nullptr,
  // or the failure libpng should report (the text lives as long as this).
  // Reading past the end of the file fails with libpng's "Read Error".
  const char *Read(uint8_t *out, size_t size) noexcept;

 private:
  struct Piece {
    std::vector<uint8_t> bytes;
    bool failure = false;  // the end: failure_ says why
  };
  class Walker;

  // The walker's end of the queue: Push waits while too much is ahead
  // (and drops the piece once stopping); Fail ends the queue.
  void Push(Piece piece);
  void Fail(std::string text);
  bool stopping() const;
  // A spent buffer for the next chunk, or an empty one.
  std::vector<uint8_t> Spare();

  std::FILE *file_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> ahead_;
  size_t aheadBytes_ = 0;
  bool stopping_ = false;
  std::string failure_;
  std::vector<std::vector<uint8_t>> spare_;  // capacity reserved: Read never allocates
  // The piece being read from, and where.
  Piece current_;
  size_t taken_ = 0;
  std::thread thread_;
};

}  // namespace tilechart::image
