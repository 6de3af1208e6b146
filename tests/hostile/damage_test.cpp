// Every way a small chart can be cut short or have one byte changed: cut at
// every length, and every byte of the file flipped in turn. Each case must
// give exactly the results the file format predicts, from the open through
// every tile's read and decode, and leave no block, file or misused call
// behind once the chart is closed.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "chart_model.h"
#include "module_session.h"
#include "writer/chart_writer.h"

namespace {

using tilechart::test::hostile::Bytes;
using tilechart::test::hostile::ChartOutcome;
using tilechart::test::hostile::TileOutcome;
using tilechart::writer::ChartBuilder;
using tilechart::writer::ChartLayout;

struct Fixture {
  const char *name;
  uint32_t version;
  bool leadSpans;
  bool trailerSpans;
};
void PrintTo(const Fixture &f, std::ostream *os) { *os << f.name; }

// Version 3 (no checksum table) with a lead span; version 6 with both kinds
// of span, so every section of the layout is present once.
const Fixture kFixtures[] = {
    {"v3", 3, true, false},
    {"v6", 6, true, true},
};

ChartBuilder SmallChart(const Fixture &fixture) {
  ChartBuilder builder(fixture.version);
  builder.SetGeometry(29, 14, 16, 8);  // a 2 x 2 grid, the last column and row overhanging
  std::vector<uint8_t> image(29 * 14);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 5 % 7 + i / 29);
  builder.SetImage(image, 3);
  builder.SetTexts("damage", "fixture");
  if (fixture.leadSpans) builder.SetLeadSpans(Bytes(5, 0xA1), Bytes(3, 0xA2));
  if (fixture.trailerSpans) builder.SetTrailerSpans(Bytes(6, 0xB1), Bytes(2, 0xB2));
  return builder;
}

std::string Describe(const TileOutcome &tile) {
  std::ostringstream out;
  out << "{length " << tile.length << ", read " << tile.read << ", decode " << tile.decode
      << ", block " << tile.block << "}";
  return out.str();
}

class Damage : public tilechart::test::ModuleSession,
               public ::testing::WithParamInterface<Fixture> {
 protected:
  // Runs `chart` through open, every tile, close; `what` names the case in
  // failures. The platform accounting is checked after each case.
  ChartOutcome Run(const Bytes &chart, const std::string &what) {
    const std::string path = WriteChart(chart);
#if defined(TILECHART_HAVE_INSTRUMENT)
    const size_t blocks = tcplat_live_blocks();
#endif
    ChartOutcome outcome;
    ChartHandle *handle = nullptr;
    outcome.open = Open(path, &handle);
    EXPECT_NE(handle, nullptr) << what;
    if (handle == nullptr) return outcome;
    if (outcome.open == SDK_OK) {
      ChartInfo info;
      EXPECT_EQ(tilechart::GetChartInfo(handle, &info), SDK_OK) << what;
      const uint64_t count = uint64_t{info.tilesAcross} * info.tilesDown;
      for (uint64_t n = 0; n < count; ++n) {
        outcome.tiles.push_back(PullTile(handle, static_cast<int32_t>(n), chart.size(), what));
      }
    }
    EXPECT_EQ(tilechart::CloseChart(handle), SDK_OK) << what;
#if defined(TILECHART_HAVE_INSTRUMENT)
    EXPECT_EQ(tcplat_live_blocks(), blocks) << what << ": blocks left live";
    EXPECT_EQ(tcplat_open_files(), 0u) << what << ": file left open";
    EXPECT_EQ(tcplat_misuse_count(), 0u) << what << ": platform calls misused";
#endif
    return outcome;
  }

  TileOutcome PullTile(ChartHandle *handle, int32_t n, size_t fileSize, const std::string &what) {
    TileOutcome tile;
    EXPECT_EQ(tilechart::GetTileLength(handle, n, &tile.length), SDK_OK) << what;
    // A read stops at the end of the file, so a longer buffer than the file
    // is never written past its size; a huge damaged length needs no more.
    const size_t size = std::min<size_t>(tile.length, fileSize);
    Bytes buffer(std::max<size_t>(size, 1));
    tile.read = tilechart::ReadTile(handle, n, buffer.data());
    if (tile.read == SDK_ERR_READ) {
      tile.block = false;
      return tile;
    }
    HGLOBAL block = nullptr;
    tile.decode = tilechart::DecodeTile(handle, n, buffer.data(), &block);
    tile.block = block != nullptr;
    if (block != nullptr) GlobalFree(block);
    return tile;
  }

  void ExpectSame(const ChartOutcome &actual, const ChartOutcome &expected,
                  const std::string &what) {
    ASSERT_EQ(actual.open, expected.open) << what;
    ASSERT_EQ(actual.tiles.size(), expected.tiles.size()) << what;
    for (size_t n = 0; n < actual.tiles.size(); ++n) {
      EXPECT_EQ(actual.tiles[n], expected.tiles[n])
          << what << ", tile " << n << ": got " << Describe(actual.tiles[n]) << ", expected "
          << Describe(expected.tiles[n]);
    }
  }
};

// A cut inside the header, the lead spans, the index or the checksum table
// fails the open with a short read; a cut anywhere later opens, and every
// tile whose block reaches past the cut fails its read.
TEST_P(Damage, CutAtEveryLength) {
  const Fixture &fixture = GetParam();
  const ChartBuilder builder = SmallChart(fixture);
  const Bytes chart = builder.Build();
  const ChartLayout layout = builder.Layout();
  const size_t indexEnd = layout.tileIndexOffset + size_t{layout.tileCount} * 8;
  const size_t tablesEnd =
      fixture.version >= 4 ? layout.checksumOffset + size_t{layout.tileCount} * 4 : indexEnd;
  ASSERT_GT(layout.tileIndexOffset, tilechart::test::hostile::kHeaderBytes)
      << "fixture has lead spans";

  for (size_t length = 0; length <= chart.size(); ++length) {
    const std::string what = std::string(fixture.name) + " cut at " + std::to_string(length);
    ChartOutcome expected;
    expected.open = length < tablesEnd ? SDK_ERR_READ : SDK_OK;
    if (expected.open == SDK_OK) {
      for (const TileIndexEntry &entry : layout.tiles) {
        TileOutcome tile;
        tile.length = entry.blockLength;
        if (size_t{entry.blockOffset} + entry.blockLength > length) {
          tile.read = SDK_ERR_READ;
          tile.block = false;
        }
        expected.tiles.push_back(tile);
      }
    }
    const Bytes cut = tilechart::writer::CutAt(chart, length);
    ExpectSame(tilechart::test::hostile::Predict(cut), expected, what + " (model)");
    ExpectSame(Run(cut, what), expected, what);
    if (HasFatalFailure()) return;
  }
}

// One byte changed anywhere, with two patterns: all bits (so the kind and
// version words always leave their range) and the lowest bit (so the
// version, grid and skip words move by one and land on another valid
// layout).
TEST_P(Damage, EveryByteFlipped) {
  const Fixture &fixture = GetParam();
  const ChartBuilder builder = SmallChart(fixture);
  const Bytes chart = builder.Build();
  const ChartLayout layout = builder.Layout();

  for (const uint8_t pattern : {uint8_t{0xFF}, uint8_t{0x01}}) {
    for (size_t at = 0; at < chart.size(); ++at) {
      std::ostringstream name;
      name << fixture.name << " byte " << at << " ^ 0x" << std::hex << int{pattern};
      const std::string what = name.str();
      Bytes flipped = chart;
      flipped[at] ^= pattern;
      const ChartOutcome expected = tilechart::test::hostile::Predict(flipped);

      // What the layout alone says, for the fields whose damage is plain.
      const bool kindOrVersion = at >= 0x004 && at < 0x00C;
      if (kindOrVersion && pattern == 0xFF) {
        EXPECT_EQ(expected.open, SDK_ERR_FORMAT) << what;
      }
      const bool inSpans =
          (at >= tilechart::test::hostile::kHeaderBytes && at < layout.tileIndexOffset);
      if (inSpans) {
        EXPECT_EQ(expected.open, SDK_OK) << what;
      }

      ExpectSame(Run(flipped, what), expected, what);
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Charts, Damage, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture> &param) {
                           return std::string(param.param.name);
                         });

}  // namespace
