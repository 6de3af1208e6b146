// The zlib stream of a tile's pixels, as charts store them.
//
// libdeflate makes them: at level 6, on make's tiles of a scanned map, its
// streams are as small as zlib's and made in well under half the time
// (zlib's deflate had been a fifth of make's CPU). Any inflater reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct libdeflate_compressor;

namespace tilechart::writer {

inline constexpr int kMinTileLevel = 0;  // stored blocks
inline constexpr int kMaxTileLevel = 12;

// One compressor, kept for many tiles (one a thread: not shareable).
class TileCompressor {
 public:
  // Throws host::Error (kUsage) for a level outside 0 to 12.
  explicit TileCompressor(int level);
  ~TileCompressor();
  TileCompressor(const TileCompressor &) = delete;
  TileCompressor &operator=(const TileCompressor &) = delete;

  // `out` becomes the zlib stream of `data`.
  void Compress(const std::vector<uint8_t> &data, std::vector<uint8_t> &out);

 private:
  struct Deleter {
    void operator()(libdeflate_compressor *compressor) const noexcept;
  };
  std::unique_ptr<libdeflate_compressor, Deleter> compressor_;
};

}  // namespace tilechart::writer
