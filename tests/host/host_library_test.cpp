// The host library against the real module: loading failures name the path,
// every handle OpenChart published is closed (also after a failed open),
// tiles come out with the right pixels and their blocks freed, and each kind
// of damaged tile is reported at the step where it fails.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/georeference.h"
#include "host/tilechart_host.h"
#include "test_support.h"
#include "tool_fixtures.h"
#include "writer/chart_writer.h"

namespace {

using tilechart::host::Chart;
using tilechart::host::HostError;
using tilechart::host::Module;
using tilechart::host::TileStep;
namespace writer = tilechart::writer;

// Runs `body` and returns the HostError it throws (failing when none).
template <typename Body>
HostError Thrown(Body body) {
  // Only HostError is caught; another exception type leaves this helper and fails the test by
  // itself.
  try {
    body();
  } catch (const HostError &e) {
    return e;
  }
  ADD_FAILURE() << "no HostError thrown";
  // ADD_FAILURE records the failure but does not return, so a value is still needed. SDK_OK with
  // an empty text also makes the callers' checks for an error code or a path fail.
  return HostError(SDK_OK, "");
}

TEST(HostModule, LoadFailuresNameThePath) {
  // This file exists but holds just four bytes of text, so the loader itself rejects it; the other
  // path fails because nothing is there. Both must give the same code and name the path.
  const std::string notALibrary =
      tilechart::test::WriteFixture("host-not-a-library.so", {'n', 'o', 'p', 'e'});
  for (const std::string &path : {tilechart::test::scratchPath("no-such-module.so"), notALibrary}) {
    const HostError error = Thrown([&] { Module module(path); });
    EXPECT_EQ(error.code(), tilechart::host::kErrModuleLoad);
    EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
  }
}

TEST(HostModule, EveryResultCodeHasItsOwnMessage) {
  const ResultCode codes[] = {SDK_ERR_READ,
                              SDK_ERR_DATA,
                              SDK_ERR_MEMORY,
                              SDK_ERR_OPEN,
                              SDK_ERR_FORMAT,
                              SDK_ERR_TABLE,
                              SDK_ERR_HANDSHAKE,
                              SDK_ERR_RANGE,
                              tilechart::host::kErrModuleLoad,
                              tilechart::host::kErrHostMemory};
  // The text for a code without a message of its own. Comparing with it catches a code that was
  // left out of the table, which a pairwise comparison would miss if only one were left out.
  const std::string unknown = tilechart::host::ResultMessage(4);
  for (ResultCode code : codes) {
    EXPECT_NE(tilechart::host::ResultMessage(code), unknown) << code;
    for (ResultCode other : codes) {
      if (other != code) {
        EXPECT_STRNE(tilechart::host::ResultMessage(code), tilechart::host::ResultMessage(other));
      }
    }
  }
}

// Gives each test a freshly loaded module and checks afterwards that no memory block or file
// outlives it. Charts are locals of the test body, so they are destroyed before TearDown runs.
class HostChart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The count is taken before the module loads, so blocks that loading itself allocates must be
    // gone again after unloading.
    baselineBlocks_ = tilechart::test::liveBlocks();
    module_ = std::make_unique<Module>(tilechart::test::modulePath());
  }
  void TearDown() override {
    // Unload first, then count: the module's own blocks would otherwise be reported as left live.
    // A test that has already reset the pointer is fine, since resetting an empty one does
    // nothing.
    module_.reset();
    EXPECT_EQ(tilechart::test::liveBlocks(), baselineBlocks_) << "blocks left live";
    EXPECT_EQ(tilechart::test::openFiles(), 0u) << "files left open";
  }
  std::unique_ptr<Module> module_;
  size_t baselineBlocks_ = 0;
};

TEST_F(HostChart, FailedOpenClosesThePublishedHandle) {
  // The third case keeps the header and only four bytes of the index, half of one 8-byte entry, so
  // the open gets past the header and fails on the read after it.
  const writer::Bytes sound = tilechart::test::FixtureChart().Build();
  writer::ChartBuilder wrongKind = tilechart::test::FixtureChart();
  wrongKind.Header().fileKind = 4;
  struct Case {
    const char *name;
    std::string path;
    ResultCode code;
  } cases[] = {
      {"missing", tilechart::test::scratchPath("host-missing.chart"), SDK_ERR_OPEN},
      {"wrong kind", tilechart::test::WriteFixture("host-wrong-kind.chart", wrongKind.Build()),
       SDK_ERR_FORMAT},
      {"cut in the index",
       tilechart::test::WriteFixture("host-cut.chart", writer::CutAt(sound, SDK_HEADER_SIZE + 4)),
       SDK_ERR_READ},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t blocks = tilechart::test::liveBlocks();
    // When the constructor throws, the Chart destructor never runs, so the constructor has to
    // release whatever the failed open left behind. The three checks after this one look at
    // blocks, files and the module's list of open charts.
    const HostError error = Thrown([&] { Chart chart(*module_, c.path); });
    EXPECT_EQ(error.code(), c.code);
    EXPECT_NE(std::string(error.what()).find(c.path), std::string::npos) << error.what();
    EXPECT_EQ(tilechart::test::liveBlocks(), blocks);
    EXPECT_EQ(tilechart::test::openFiles(), 0u);
    EXPECT_EQ(module_->openCharts(), 0u);
  }
}

TEST_F(HostChart, PathTooLongForTheFileOpenCallIsExplained) {
#if !defined(_WIN32)
  // The skip returns from the test body, so on other platforms the rest is compiled but not run.
  GTEST_SKIP() << "only Windows' file-open call refuses long paths";
#endif
  // A full path of 128 characters or more: the file exists, yet Windows
  // cannot open it.
  std::string name = "host-long-";
  while (tilechart::test::scratchPath(name + ".chart").size() < 140) name += "x";
  const std::string path =
      tilechart::test::WriteFixture(name + ".chart", tilechart::test::FixtureChart().Build());
  const HostError error = Thrown([&] { Chart chart(*module_, path); });
  EXPECT_EQ(error.code(), SDK_ERR_OPEN);
  EXPECT_NE(std::string(error.what()).find("at most 127"), std::string::npos) << error.what();
}

TEST_F(HostChart, DescribesAndDeliversTilesBottomRowFirst) {
  const std::string path = tilechart::test::WriteFixture(
      "host-sound.chart", tilechart::test::FixtureChart(3, 2).Build());
  Chart chart(*module_, path);
  EXPECT_EQ(module_->openCharts(), 1u);
  EXPECT_EQ(chart.info().tilesAcross, 3u);
  EXPECT_EQ(chart.info().tilesDown, 2u);
  EXPECT_EQ(chart.description().verticalPadding, 0);
  // 40.125N 105.125W: 40 degrees, 105 degrees, one eighth each.
  EXPECT_EQ(chart.description().cellCode, 0x28349200u);
  // Decoding splits the same word into whole degrees and eighths: 40 + 1/8 = 40.125 north and 105
  // + 1/8 = 105.125 west.
  const tilechart::host::CellCode cell = tilechart::host::DecodeCellCode(0x28349200u);
  EXPECT_EQ(cell.latitude, 40u);
  EXPECT_EQ(cell.westLongitude, 105u);
  EXPECT_EQ(cell.latitudeEighths, 1u);
  EXPECT_EQ(cell.longitudeEighths, 1u);

  // Counted with the chart already open, so its own blocks are part of the baseline and only
  // blocks from reading tiles could change it.
  const size_t blocks = tilechart::test::liveBlocks();
  for (int32_t row = 0; row < 2; ++row) {
    for (int32_t column = 0; column < 3; ++column) {
      const tilechart::host::Tile tile = chart.ReadTile(column, row);
      // The module numbers tiles from the bottom row up while rows here count from the top: row 1
      // holds 0 to 2 and row 0 holds 3 to 5.
      EXPECT_EQ(tile.number, (1 - row) * 3 + column);
      EXPECT_EQ(tile.header.biWidth, 16);
      EXPECT_EQ(tile.header.biHeight, 16);
      // Asserted rather than expected, because the loops below index up to 255.
      ASSERT_EQ(tile.pixels.size(), 256u);
      for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
          // The bottom row is stored first, so the top line, y = 0, starts at 15 x 16 = 240.
          ASSERT_EQ(tile.pixels[(15 - y) * 16 + x],
                    tilechart::test::FixturePixel(uint32_t(column), uint32_t(row), x, y))
              << "tile " << column << "," << row << " pixel " << x << "," << y;
        }
      }
    }
  }
  EXPECT_EQ(tilechart::test::liveBlocks(), blocks) << "bitmap blocks not freed";

  // Straight into a buffer, top row first, rows 20 bytes apart: the gaps
  // between the rows are left alone.
  std::vector<uint8_t> topDown(16 * 20, 0xEE);
  // The checking call reports through its outcome instead of throwing, and takes the distance
  // between rows, 20, as its last argument.
  ASSERT_TRUE(chart.CheckTileTopDown(2, 1, topDown.data(), 20).ok());
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 20; ++x) {
      ASSERT_EQ(topDown[y * 20 + x], x < 16 ? tilechart::test::FixturePixel(2, 1, x, y) : 0xEE)
          << "pixel " << x << "," << y;
    }
  }
  EXPECT_EQ(tilechart::test::liveBlocks(), blocks) << "bitmap blocks not freed";

  // Columns run from 0 to 2, so 3 is the first one outside. ReadTile throws here, with the
  // module's range code.
  const HostError outside = Thrown([&] { chart.ReadTile(3, 0); });
  EXPECT_EQ(outside.code(), SDK_ERR_RANGE);
}

// A place on the chart, through its pixel, to the tile the module numbers
// and the pixel inside it: the value read there is the one written there.
TEST_F(HostChart, PlacesFindTheirTileAndPixel) {
  const std::string path = tilechart::test::WriteFixture(
      "host-locate.chart", tilechart::test::FixtureChart(3, 2).Build());
  Chart chart(*module_, path);
  const tilechart::host::Georeference geo(chart.info());
  // The image is 48 x 32 pixels in 16-pixel tiles. The points cover its first pixel, an inner one,
  // its last pixel and a tile corner. For example (40.5, 20.2) is pixel 40, 20: tile column 2, row
  // 1, and inside it x = 8, y = 4, stored at (15 - 4) x 16 + 8 = 184.
  struct Case {
    double x, y;
  } cases[] = {{0.2, 0.9}, {40.5, 20.2}, {47.99, 31.99}, {16, 16}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    const auto place = geo.ToGeo({c.x, c.y});
    ASSERT_TRUE(place);
    const auto pixel = geo.ToPixel(*place);
    ASSERT_TRUE(pixel);
    const auto address = tilechart::host::TileAddressOf(chart, *pixel);
    ASSERT_TRUE(address);
    // Pixel n covers n up to but not including n + 1, so truncation finds the pixel; this holds
    // because no case is negative.
    const auto column = static_cast<uint32_t>(c.x), row = static_cast<uint32_t>(c.y);
    EXPECT_EQ(address->column, int32_t(column / 16));
    EXPECT_EQ(address->row, int32_t(row / 16));
    EXPECT_EQ(address->number, chart.TileNumber(address->column, address->row));
    const tilechart::host::Tile tile = chart.ReadTile(address->column, address->row);
    EXPECT_EQ(tile.pixels[(15 - address->y) * 16 + address->x],
              tilechart::test::FixturePixel(column / 16, row / 16, column % 16, row % 16));
  }
  // The right edge is exclusive, so x = 48 has no tile. The next check needs an explicit test for
  // negative values, since truncating -0.01 would give row 0.
  EXPECT_FALSE(tilechart::host::TileAddressOf(chart, {48, 5}));
  EXPECT_FALSE(tilechart::host::TileAddressOf(chart, {5, -0.01}));
}

TEST_F(HostChart, DamagedTilesFailAtTheirStep) {
  writer::ChartBuilder builder = tilechart::test::FixtureChart(3, 2);
  // Incompressible bytes stored as they are: a block longer than 64 KiB.
  writer::Bytes noise(70000);
  // Multiplying by a large odd constant and taking eight of the middle bits gives bytes that vary
  // without an obvious pattern, yet are the same on every run.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  // Level 0 stores the data uncompressed, so the stream is longer than its 70000 input bytes and
  // passes 65536. The stream has to be set before Build, whereas the damage below is done to the
  // finished bytes.
  builder.SetTileStream(4, writer::Compress(noise, 0));
  writer::Bytes chart = builder.Build();
  chart = writer::WithWrongChecksum(chart, 1);
  chart = writer::WithDamagedBlock(chart, 3, 7);
  chart = writer::WithBlockPastEnd(chart, 5);
  Chart opened(*module_, tilechart::test::WriteFixture("host-damaged.chart", chart));

  struct Case {
    int32_t number;
    TileStep step;
  } cases[] = {{0, TileStep::kNone},   {1, TileStep::kChecksum}, {2, TileStep::kNone},
               {3, TileStep::kDecode}, {4, TileStep::kTooLong},  {5, TileStep::kRead}};
  const size_t blocks = tilechart::test::liveBlocks();
  for (const Case &c : cases) {
    // Undoes the numbering from the bottom row: tile 4 is column 4 % 3 = 1, row 1 - 4 / 3 = 0.
    // Tiles 0 and 2 are left sound to show that damage to one tile does not spread to its
    // neighbours.
    const int32_t column = c.number % 3;
    const int32_t row = 1 - c.number / 3;
    const tilechart::host::TileOutcome outcome = opened.CheckTile(column, row);
    // Copied out top row first, the same outcome; nothing written on failure.
    std::vector<uint8_t> topDown(256, 0xEE);
    const tilechart::host::TileOutcome direct =
        opened.CheckTileTopDown(column, row, topDown.data(), 16);
    EXPECT_EQ(direct.failedStep, outcome.failedStep);
    if (!direct.ok()) {
      // The filler must survive in full: a tile that fails at any step, even as late as decoding,
      // leaves no partial rows in the caller's buffer.
      EXPECT_EQ(topDown, std::vector<uint8_t>(256, 0xEE));
    }
    EXPECT_EQ(outcome.number, c.number);
    EXPECT_EQ(outcome.failedStep, c.step) << outcome.Describe();
    EXPECT_EQ(outcome.column, column);
    EXPECT_EQ(outcome.row, row);
  }
  EXPECT_EQ(tilechart::test::liveBlocks(), blocks) << "bitmap blocks not freed";
}

TEST_F(HostChart, UnloadingTheModuleClosesItsCharts) {
  const std::string path =
      tilechart::test::WriteFixture("host-unload.chart", tilechart::test::FixtureChart().Build());
  // Held by pointers declared in the test body, both charts outlive the module that is reset
  // below, and their destructors run after it has gone.
  auto chart = std::make_unique<Chart>(*module_, path);
  auto second = std::make_unique<Chart>(*module_, path);
  EXPECT_EQ(module_->openCharts(), 2u);
  module_.reset();
  EXPECT_EQ(tilechart::test::openFiles(), 0u);
  // A chart whose module is gone stays a usable object that reports its state: handle() throws the
  // open error, while CheckTile returns a failed outcome.
  EXPECT_EQ(Thrown([&] { chart->handle(); }).code(), SDK_ERR_OPEN);
  EXPECT_FALSE(chart->CheckTile(0, 0).ok());
}

}  // namespace
