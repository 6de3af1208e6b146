// The raster-to-chart pipeline: the chart made from rows kept between the
// passes is the chart made by reading the source twice, byte for byte, and
// its tiles hold the indices a serial remap of the same rows gives; an
// indexed source keeps its indices; a failing source or sink stops it with
// the failure.
#include "writer/raster_chart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "image/quantise.h"
#include "writer/chart_stream_writer.h"
#include "writer/chart_writer.h"
#include "writer/row_source.h"

namespace {

using tilechart::writer::Bytes;
using tilechart::writer::ChartBuilder;
using tilechart::writer::MemorySink;
using tilechart::writer::RasterChartOptions;
using tilechart::writer::RowSource;
using tilechart::writer::WriteRasterChart;

// Rows held in memory; counts how often it is read from the start.
class MemoryRows : public RowSource {
 public:
  // The pixels depend only on the size and the kind of source, as the generator starts from a
  // fixed seed. Two sources built alike therefore hold the same bytes, which the comparison of
  // separate runs needs.
  MemoryRows(uint32_t width, uint32_t height, bool indexed)
      : width_(width), height_(height), indexed_(indexed) {
    const size_t bytes = size_t{width} * height * (indexed ? 1 : 4);
    pixels_.resize(bytes);
    uint32_t state = 0x12345u;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        state = state * 1103515245u + 12345u;
        const size_t at = size_t{y} * width + x;
        if (indexed) {
          // The pattern gives at most 199 and the top two bits of the state add 0 to 3, so an
          // index is at most 202 and fits its byte.
          pixels_[at] = static_cast<uint8_t>((x / 7 + y / 5) % 200 + (state >> 30));
        } else {
          // The ramp reaches at most 254 and the noise adds 0 to 7; the cast keeps the low eight
          // bits, so 254 + 7 = 261 is stored as 5.
          pixels_[at * 4] = static_cast<uint8_t>(x * 255 / width + (state >> 29));
          pixels_[at * 4 + 1] = static_cast<uint8_t>(y * 255 / height);
          pixels_[at * 4 + 2] = static_cast<uint8_t>((x + y) % 97 * 2);
          pixels_[at * 4 + 3] = 255;
        }
      }
    }
  }

  uint32_t width() const override { return width_; }
  uint32_t height() const override { return height_; }
  bool indexed() const override { return indexed_; }
  // The failure comes before anything is copied and leaves the position alone. With a limit of
  // 130, 40 rows from row 120 fail since 160 > 130, while a read ending exactly at 130 succeeds.
  // Nothing checks the height, so the caller must not ask for rows past the end.
  void ReadRows(uint8_t *out, uint32_t rows) override {
    if (failAtRow_ >= 0 && row_ + rows > static_cast<uint32_t>(failAtRow_)) {
      throw std::runtime_error("source read failed");
    }
    const size_t rowBytes = size_t{width_} * (indexed_ ? 1 : 4);
    std::copy_n(pixels_.data() + row_ * rowBytes, rows * rowBytes, out);
    row_ += rows;
  }
  void Rewind() override {
    row_ = 0;
    ++rewinds_;
  }

  const std::vector<uint8_t> &pixels() const { return pixels_; }
  int rewinds() const { return rewinds_; }
  void FailAtRow(int row) { failAtRow_ = row; }

 private:
  uint32_t width_, height_;
  bool indexed_;
  std::vector<uint8_t> pixels_;
  size_t row_ = 0;
  int rewinds_ = 0;
  // A negative value switches the failure off.
  int failAtRow_ = -1;
};

ChartBuilder Settings(uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileHeight) {
  ChartBuilder settings(10);
  settings.SetGeometry(width, height, tileWidth, tileHeight);
  return settings;
}

Bytes Make(MemoryRows &source, uint32_t tileWidth, uint32_t tileHeight, uint64_t budget,
           unsigned threads) {
  Bytes chart;
  RasterChartOptions options;
  options.keptRowsBudget = budget;
  options.threads = threads;
  WriteRasterChart(source, Settings(source.width(), source.height(), tileWidth, tileHeight),
                   MemorySink(chart), options);
  return chart;
}

TEST(RasterChart, KeptRowsGiveTheChartOfASecondRead) {
  struct Case {
    uint32_t width, height, tileWidth, tileHeight;
    // Each case leaves partial tiles at the edges: 300 x 250 in 64 x 48 tiles ends in a column 44
    // wide and a band 10 high, 97 x 61 in a column one pixel wide, and 1000 x 40 has a single band
    // lower than its tile.
    unsigned threads;
  } cases[] = {{300, 250, 64, 48, 4}, {97, 61, 32, 16, 1}, {1000, 40, 256, 240, 8}};
  for (const Case &c : cases) {
    MemoryRows kept(c.width, c.height, false);
    const Bytes fromKept = Make(kept, c.tileWidth, c.tileHeight, uint64_t{1} << 30, c.threads);
    // The rewind counts prove which path ran: none with the rows kept, one with a budget of zero.
    // Without them both charts could come from the same path and their equality would show
    // nothing.
    EXPECT_EQ(kept.rewinds(), 0);
    MemoryRows again(c.width, c.height, false);
    const Bytes fromSecondRead = Make(again, c.tileWidth, c.tileHeight, 0, c.threads);
    EXPECT_EQ(again.rewinds(), 1);
    EXPECT_TRUE(fromKept == fromSecondRead) << c.width << " x " << c.height;
  }
}

TEST(RasterChart, TilesHoldTheIndicesOfASerialRemap) {
  const uint32_t width = 200, height = 130, tileWidth = 48, tileHeight = 40;
  MemoryRows source(width, height, false);
  const Bytes chart = Make(source, tileWidth, tileHeight, uint64_t{1} << 30, 6);

  // The same palette and remap, band by band, one step after another.
  tilechart::image::PaletteQuantiser quantiser(width, height, 6);
  // The bands start at rows 0, 40, 80 and 120; the last has only 130 - 120 = 10 rows, hence the
  // min in each of these loops.
  for (uint32_t top = 0; top < height; top += tileHeight) {
    quantiser.AddRows(source.pixels().data() + size_t{top} * width * 4,
                      std::min(tileHeight, height - top));
  }
  // The palette is chosen after all bands are added and before the first is remapped, so one
  // palette serves the whole image.
  quantiser.ChoosePalette();
  std::vector<uint8_t> indices(size_t{width} * height);
  for (uint32_t top = 0; top < height; top += tileHeight) {
    const uint32_t rows = std::min(tileHeight, height - top);
    quantiser.Remap(source.pixels().data() + size_t{top} * width * 4, rows,
                    indices.data() + size_t{top} * width);
  }
  // No palette is set on these settings, so the comparison at the end has to leave the header out.
  ChartBuilder expected = Settings(width, height, tileWidth, tileHeight);
  Bytes serial;
  tilechart::writer::ChartStreamWriter writer(expected, MemorySink(serial), 1);
  for (uint32_t top = 0; top < height; top += tileHeight) {
    writer.WriteBand(indices.data() + size_t{top} * width, width,
                     std::min(tileHeight, height - top));
  }
  writer.Finish();
  // The palettes sit in the header; the tiles and their tables follow it.
  ASSERT_EQ(chart.size(), serial.size());
  // This form of std::equal takes no end for the second range. The size assertion before it must
  // stop the test first, or a shorter `serial` would be read past its end.
  EXPECT_TRUE(
      std::equal(chart.begin() + SDK_HEADER_SIZE, chart.end(), serial.begin() + SDK_HEADER_SIZE));
}

TEST(RasterChart, IndexedSourcesKeepTheirIndices) {
  const uint32_t width = 123, height = 77;
  MemoryRows source(width, height, true);
  Bytes chart;
  WriteRasterChart(source, Settings(width, height, 32, 24), MemorySink(chart));
  ChartBuilder expected = Settings(width, height, 32, 24);
  // MemoryRows does not override palette(), so the reference takes the one its base class gives.
  expected.SetTilePalette(source.palette());
  expected.SetImage(source.pixels());
  const Bytes built = expected.Build();
  // Streamed blocks lie band by band; compare the decoded layout instead.
  const auto layout = tilechart::writer::ReadChartLayout(chart);
  const auto builtLayout = tilechart::writer::ReadChartLayout(built);
  ASSERT_TRUE(layout && builtLayout);
  ASSERT_EQ(layout->tiles.size(), builtLayout->tiles.size());
  for (size_t i = 0; i < layout->tiles.size(); ++i) {
    const auto &a = layout->tiles[i];
    const auto &b = builtLayout->tiles[i];
    // The length must match before the bytes are compared, since a's length bounds the reads in
    // both charts. The offsets are not compared, because the same block may lie elsewhere in each.
    ASSERT_EQ(a.blockLength, b.blockLength) << i;
    EXPECT_TRUE(std::equal(chart.begin() + a.blockOffset,
                           chart.begin() + a.blockOffset + a.blockLength,
                           built.begin() + b.blockOffset))
        << i;
  }
  EXPECT_EQ(source.rewinds(), 0);
}

TEST(RasterChart, FailuresOfTheSourceAndTheSinkReachTheCaller) {
  for (bool indexed : {false, true}) {
    MemoryRows source(200, 200, indexed);
    // Row 130 falls in the fourth band of 40 rows, 120 to 159, so the source fails partway through
    // the image rather than at its start.
    source.FailAtRow(130);
    Bytes chart;
    EXPECT_THROW(WriteRasterChart(source, Settings(200, 200, 50, 40), MemorySink(chart)),
                 std::runtime_error);
  }
  MemoryRows source(200, 200, false);
  // Only the third write throws. A pipeline that swallowed the exception and wrote on would finish
  // normally and fail the expectation.
  int writes = 0;
  const auto failing = [&writes](uint64_t, const uint8_t *, size_t) {
    if (++writes == 3) throw std::runtime_error("disk full");
  };
  EXPECT_THROW(WriteRasterChart(source, Settings(200, 200, 50, 40), failing), std::runtime_error);
  MemoryRows wrong(100, 100, false);
  // The source has 100 rows and the settings say 90. The counter is shared by reference and has
  // already reached 3 in the run above, so the sink cannot throw again and hide the expected
  // exception.
  EXPECT_THROW(WriteRasterChart(wrong, Settings(100, 90, 50, 40), failing), std::invalid_argument);
}

}  // namespace
