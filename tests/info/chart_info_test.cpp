// GetChartInfo on handles built in memory: every field of the record, the
// scale classes and the text copies. (A null handle or record: the
// refusals in tests/hostile.)
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "base/operations.h"
#include "memory_handle.h"

namespace tilechart {
namespace {

// Nonzero, so a zero written by the call can be told from a byte it left alone.
constexpr uint8_t kUntouched = 0xCC;

// The 9 is the version that ReportsEveryField expects back in formatVersion.
std::unique_ptr<ChartHandle> NewHandle() { return tilechart::test::NewHandle(9); }

// A record prefilled with a marker, so untouched bytes show.
std::unique_ptr<ChartInfo> NewRecord() {
  auto info = std::make_unique<ChartInfo>();
  // Fills padding as well as fields, which the comparisons of whole records by memcmp depend on.
  std::memset(info.get(), kUntouched, sizeof(ChartInfo));
  return info;
}

// A handle with a distinct value in every field the record reports.
std::unique_ptr<ChartHandle> DescribedHandle() {
  auto handle = NewHandle();
  ChartHeader &h = handle->header;
  // Each part of this word has its own fate: the low byte 0x04 selects scale 25000, the next one
  // is reported in place as 0x5600, and the upper half 0x1234 must appear in neither.
  h.mapClass = 0x12345604;
  std::strcpy(h.primaryText, "Primary");
  std::strcpy(h.secondaryText, "Second text");
  h.packedPair = 0xABCD1234u;
  h.imageWidth = 1000;
  h.imageHeight = 800;
  h.tileWidth = 250;
  h.tileHeight = 200;
  h.tilesAcross = 4;
  h.tilesDown = 5;
  h.auxValue1 = 160;
  h.auxValue2 = 7;
  h.infoWord1 = 0x11111111u;
  h.infoWord2 = 0x22222222u;
  // Reported in two pieces: the low half as 0xCDEF and the top byte, left in place, as 0x89000000.
  // The byte 0xAB belongs to neither.
  h.infoWord3 = 0x89ABCDEFu;
  for (int j = 0; j < 256; ++j) {
    // Components wrap modulo 256, so entry 255 is 255, 0, 1, 2. The other palette follows
    // different formulas, so swapping the two would be noticed.
    h.tilePalette[j] = {static_cast<uint8_t>(j), static_cast<uint8_t>(j + 1),
                        static_cast<uint8_t>(j + 2), static_cast<uint8_t>(j + 3)};
    h.altPalette[j] = {static_cast<uint8_t>(255 - j), static_cast<uint8_t>(j * 5),
                       static_cast<uint8_t>(j * 11), static_cast<uint8_t>(j * 13)};
  }
  // Each pair is x, y, reported as longitude x - 180 and latitude 90 - y: the first gives -109.5
  // and 41.75. All are multiples of one eighth, which a double holds exactly, so the test can
  // compare without a tolerance.
  const double xy[4][2] = {{70.5, 48.25}, {70.5, 50.0}, {74.0, 48.25}, {74.875, 49.875}};
  for (int i = 0; i < 4; ++i) {
    const uint32_t n = static_cast<uint32_t>(i);
    handle->cornerPoints[i] = {xy[i][0], xy[i][1], 100 + n, 200 + n};
    handle->insets[i] = 10 + n;
  }
  return handle;
}

TEST(GetChartInfo, ReportsEveryField) {
  auto handle = DescribedHandle();
  auto info = NewRecord();
  ASSERT_EQ(GetChartInfo(handle.get(), info.get()), SDK_OK);

  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(testing::Message() << "corner " << i);
    const uint32_t n = static_cast<uint32_t>(i);
    EXPECT_EQ(info->cornerPixels[i].pixelColumn, 100 + n);
    EXPECT_EQ(info->cornerPixels[i].pixelRow, 200 + n);
    EXPECT_EQ(info->insets[i], 10 + n);
  }
  EXPECT_EQ(info->cornerDegrees[0].latitude, 41.75);
  EXPECT_EQ(info->cornerDegrees[0].longitude, -109.5);
  EXPECT_EQ(info->cornerDegrees[1].latitude, 40.0);
  EXPECT_EQ(info->cornerDegrees[2].longitude, -106.0);
  EXPECT_EQ(info->cornerDegrees[3].latitude, 40.125);
  EXPECT_EQ(info->cornerDegrees[3].longitude, -105.125);

  EXPECT_EQ(info->fileKind, SDK_FILE_KIND);
  EXPECT_EQ(info->formatVersion, 9u);
  EXPECT_EQ(info->scaleDenominator, 25000u);
  EXPECT_EQ(info->auxClassBits, 0x5600u);
  EXPECT_STREQ(info->primaryText, "Primary");
  EXPECT_STREQ(info->secondaryText, "Second text");
  EXPECT_EQ(info->packedLow, 0x1234u);
  EXPECT_EQ(info->packedHigh, 0xABCDu);
  EXPECT_EQ(info->imageWidth, 1000u);
  EXPECT_EQ(info->imageHeight, 800u);
  EXPECT_EQ(info->tileWidth, 250u);
  EXPECT_EQ(info->tileHeight, 200u);
  EXPECT_EQ(info->tilesAcross, 4u);
  EXPECT_EQ(info->tilesDown, 5u);
  EXPECT_EQ(info->auxValue1, 160u);
  EXPECT_EQ(info->auxValue2, 7u);
  EXPECT_EQ(info->infoWord1, 0x11111111u);
  EXPECT_EQ(info->infoWord2, 0x22222222u);
  EXPECT_EQ(info->infoWord3Low, 0xCDEFu);
  EXPECT_EQ(info->infoWord3Top, 0x89000000u);
  // 1024 bytes are the 256 entries of four bytes each.
  EXPECT_EQ(std::memcmp(info->tilePalette, handle->header.tilePalette, 1024), 0);
  EXPECT_EQ(std::memcmp(info->altPalette, handle->header.altPalette, 1024), 0);
}

TEST(GetChartInfo, WritesEveryByteButTextTails) {
  // Two records prefilled differently agree everywhere except past the zeros
  // of the two texts.
  auto handle = DescribedHandle();
  auto first = NewRecord();
  auto second = std::make_unique<ChartInfo>();
  // 0x33 is 0xCC with every bit flipped, so a byte that GetChartInfo leaves alone differs between
  // the two records.
  std::memset(second.get(), 0x33, sizeof(ChartInfo));
  ASSERT_EQ(GetChartInfo(handle.get(), first.get()), SDK_OK);
  ASSERT_EQ(GetChartInfo(handle.get(), second.get()), SDK_OK);

  // The tails keep each record's own fill and would differ by design, so both whole fields are
  // blanked before the comparison.
  std::memset(first->primaryText, 0, sizeof first->primaryText);
  std::memset(second->primaryText, 0, sizeof second->primaryText);
  std::memset(first->secondaryText, 0, sizeof first->secondaryText);
  std::memset(second->secondaryText, 0, sizeof second->secondaryText);
  EXPECT_EQ(std::memcmp(first.get(), second.get(), sizeof(ChartInfo)), 0);
}

// Both records start from the same fill, so even the text tails must match and nothing needs
// blanking. A first call that changed what the handle reports would show here.
TEST(GetChartInfo, TwoCallsGiveIdenticalRecords) {
  auto handle = DescribedHandle();
  auto first = NewRecord();
  auto second = NewRecord();
  ASSERT_EQ(GetChartInfo(handle.get(), first.get()), SDK_OK);
  ASSERT_EQ(GetChartInfo(handle.get(), second.get()), SDK_OK);
  EXPECT_EQ(std::memcmp(first.get(), second.get(), sizeof(ChartInfo)), 0);
}

// Among the low bits, 1 or 2 wins over 4, and 4 over 8: class 5 gives 24000, 12 gives 25000 and 10
// gives 24000. Classes with none of these four bits, such as 16 or 0xF0, give 0.
TEST(GetChartInfo, ScaleDenominatorFromScaleClass) {
  const struct {
    uint32_t mapClass, expected;
  } cases[] = {
      {1, 24000},           {2, 24000},  {3, 24000}, {5, 24000}, {4, 25000}, {12, 25000},
      {8, 100000},          {10, 24000}, {0, 0},     {16, 0},    {0x80, 0},  {0xF0, 0},
      {0xFF00, 0},  // only the low byte counts
      {0xFFFFFF08, 100000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "mapClass 0x" << std::hex << c.mapClass);
    auto handle = NewHandle();
    handle->header.mapClass = c.mapClass;
    auto info = NewRecord();
    ASSERT_EQ(GetChartInfo(handle.get(), info.get()), SDK_OK);
    EXPECT_EQ(info->scaleDenominator, c.expected);
    // Reported whether or not the scale is known: 0xFF00 has scale 0 but keeps its class bits.
    EXPECT_EQ(info->auxClassBits, c.mapClass & 0xFF00u);
  }
}

TEST(GetChartInfo, TextsAreCutAtTheirFieldAndTailsUntouched) {
  // The longest text that still leaves room for its zero in 128 characters; one more, in the next
  // case, loses its last character.
  const std::string longest(127, 'p');
  const struct {
    std::string stored;  // without its zero when 128 characters long
    std::string reported;
  } cases[] = {
      {longest, longest},
      {std::string(128, 'q'), std::string(127, 'q')},
      {"", ""},
      {"North", "North"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.stored.size());
    auto handle = NewHandle();
    // Copies no terminator, because the 128-character case has to fill the field without one. The
    // shorter texts rely on the zeros already in the new handle's fields.
    std::memcpy(handle->header.primaryText, c.stored.data(), c.stored.size());
    std::memcpy(handle->header.secondaryText, c.stored.data(), c.stored.size());
    auto info = NewRecord();
    ASSERT_EQ(GetChartInfo(handle.get(), info.get()), SDK_OK);

    for (const char *text : {info->primaryText, info->secondaryText}) {
      const size_t n = c.reported.size();
      // Built from a count, so a missing terminator cannot make the comparison run on; the zero is
      // checked separately on the next line.
      EXPECT_EQ(std::string(text, n), c.reported);
      EXPECT_EQ(text[n], '\0');
      // For "North" the zero is byte 5, so the marker must survive from byte 6 to the end of the
      // field.
      for (size_t k = n + 1; k < SDK_TEXT_FIELD_SIZE; ++k) {
        ASSERT_EQ(static_cast<uint8_t>(text[k]), kUntouched) << "byte " << k;
      }
    }
  }
}

}  // namespace
}  // namespace tilechart
