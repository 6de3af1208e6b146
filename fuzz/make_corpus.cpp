// Writes the fuzzer's seed corpus into the folder given: charts of every
// version, a few small grids, tiles compressed at several levels, and the
// damaged variants real files show. Everything comes from the chart writer.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "writer/chart_writer.h"

using tilechart::writer::Bytes;
using tilechart::writer::ChartBuilder;

namespace {

// A small chart: `across` x `down` tiles of 16 x 8 pixels, a pattern that
// compresses to something nontrivial, lead and trailer spans from version 4
// on.
ChartBuilder SmallChart(uint32_t version, uint32_t across, uint32_t down, int level) {
  ChartBuilder builder(version);
  const uint32_t width = across * 16 - 3;
  const uint32_t height = down * 8 - 2;
  builder.SetGeometry(width, height, 16, 8);
  std::vector<uint8_t> image(size_t{width} * height);
  for (size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<uint8_t>((i * 7 + i / width * 13) % 251);
  }
  builder.SetImage(image, 0x11);
  tilechart::writer::Palette palette{};
  for (int i = 0; i < 256; ++i) {
    palette[i] = PaletteEntry{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                              static_cast<uint8_t>(i * 3), 0};
  }
  builder.SetTilePalette(palette);
  builder.SetTexts("seed chart", "version " + std::to_string(version));
  builder.SetCompressionLevel(level);
  if (version >= 4) {
    builder.SetLeadSpans(Bytes(5, 0xA1), Bytes(3, 0xA2));
    builder.SetTrailerSpans(Bytes(7, 0xB1), Bytes(2, 0xB2));
  }
  return builder;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  int written = 0;
  bool ok = true;
  auto put = [&](const std::string &name, const Bytes &bytes) {
    ok = tilechart::writer::WriteFile(folder + "/" + name + ".chart", bytes) && ok;
    ++written;
  };

  for (uint32_t version = 1; version <= 11; ++version) {
    put("v" + std::to_string(version), SmallChart(version, 2, 2, 6).Build());
  }
  const int levels[] = {0, 1, 9};
  for (int level : levels) {
    put("v10-level" + std::to_string(level), SmallChart(10, 3, 2, level).Build());
  }
  put("v3-single", SmallChart(3, 1, 1, 6).Build());
  put("v5-row", SmallChart(5, 4, 1, 6).Build());

  const Bytes base = SmallChart(8, 2, 2, 6).Build();
  const Bytes v3 = SmallChart(3, 2, 2, 6).Build();
  put("v8-wrong-checksum", tilechart::writer::WithWrongChecksum(base, 1));
  put("v8-damaged-block", tilechart::writer::WithDamagedBlock(base, 2, 5));
  put("v8-block-past-end", tilechart::writer::WithBlockPastEnd(base, 3));
  put("v8-lead-past-end", tilechart::writer::WithLeadSpanPastEnd(base));
  put("v3-block-past-end", tilechart::writer::WithBlockPastEnd(v3, 0));
  const auto layout = SmallChart(8, 2, 2, 6).Layout();
  put("v8-cut-in-checksums", tilechart::writer::CutAt(base, layout.checksumOffset + 6));
  put("v8-cut-in-blocks", tilechart::writer::CutAt(base, base.size() - 9));
  put("v8-header-only", SmallChart(8, 2, 2, 6).SetHeaderOnly().Build());

  // Streams given as they are: empty, not zlib, too large to decode.
  {
    ChartBuilder builder = SmallChart(9, 2, 1, 6);
    builder.SetTileStream(0, Bytes{});
    builder.SetTileStream(1, Bytes{0x78, 0x9C, 0x01, 0x02, 0x03});
    put("v9-odd-streams", builder.Build());
  }
  {
    ChartBuilder builder = SmallChart(11, 1, 1, 6);
    builder.SetTileStream(0, tilechart::writer::Compress(std::vector<uint8_t>(64472, 7), 9));
    put("v11-overflowing-stream", builder.Build());
  }
  {
    ChartBuilder builder(6);
    builder.SetGeometry(32, 32, 16, 16).SetGrid(0, 3);
    put("v6-empty-grid", builder.Build());
  }

  std::printf("make_corpus: %d charts into %s\n", written, folder.c_str());
  return ok ? 0 : 1;
}
