// Tile blocks in their stored form, zlib streams and files.
#include <zlib.h>

#include <fstream>
#include <stdexcept>

#include "writer/chart_writer.h"
#include "writer/tile_compressor.h"

namespace tilechart::writer {

namespace {
constexpr size_t kComplementStep = 32;
}

bool GridFitsIndex(uint32_t tilesAcross, uint32_t tilesDown) {
  // 20 bytes a tile (the reader's tile table) is the largest size taken
  // from the tile count.
  const uint64_t count = uint64_t{tilesAcross} * tilesDown;
  return count * 20 <= UINT32_MAX;
}

void ComplementBlock(Bytes &block) {
  for (size_t p = 0; p < block.size(); p += kComplementStep) {
    block[p] = static_cast<uint8_t>(~block[p]);
  }
}

uint32_t StoredBlockChecksum(const Bytes &storedBlock) {
  uint32_t sum = 0;
  for (size_t p = 0; p < storedBlock.size(); p += kComplementStep) {
    sum += static_cast<uint8_t>(~storedBlock[p]);
  }
  return sum;
}

Bytes Compress(const std::vector<uint8_t> &data, int level) {
  Bytes stream;
  TileCompressor(level).Compress(data, stream);
  return stream;
}

bool WriteFile(const std::string &path, const Bytes &bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file.write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace tilechart::writer
