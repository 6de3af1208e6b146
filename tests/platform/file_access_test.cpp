// Proves the file calls behave as the module needs on Windows: OpenFile
// fills its record and reports why an open failed, reads come back short
// at the end of the file, seeks before the start fail without moving, the
// short-read fault fires on the right call, and unknown files are refused.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform_fixture.h"
#include "test_support.h"

namespace {

constexpr size_t kFileSize = 100;

class FileTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    std::vector<uint8_t> bytes(kFileSize);
    for (size_t i = 0; i < kFileSize; ++i) bytes[i] = static_cast<uint8_t>(i);
    tilechart::test::writeFile(path_, bytes);
  }

  void TearDown() override {
    if (file_ != HFILE_ERROR) _lclose(file_);
    PlatformTest::TearDown();
  }

  HFILE openFixture() {
    OFSTRUCT record{};
    file_ = OpenFile(path_.c_str(), &record, OF_READ);
    return file_;
  }

  LONG position() { return _llseek(file_, 0, FILE_CURRENT); }

  const std::string path_ = tilechart::test::scratchPath("platform_hundred.bin");
  HFILE file_ = HFILE_ERROR;
};

TEST_F(FileTest, OpenFillsTheRecordAndCountsTheFile) {
  const size_t before = tcplat_open_files();
  OFSTRUCT record;
  std::memset(&record, 0x5A, sizeof record);
  file_ = OpenFile(path_.c_str(), &record, OF_READ);
  ASSERT_NE(file_, HFILE_ERROR);
  EXPECT_EQ(record.cBytes, 136);
  EXPECT_EQ(record.fFixedDisk, 1);
  EXPECT_EQ(record.nErrCode, 0);
  EXPECT_STREQ(record.szPathName, path_.c_str());
  EXPECT_EQ(tcplat_open_files(), before + 1);

  EXPECT_EQ(_lclose(file_), 0);
  EXPECT_EQ(tcplat_open_files(), before);
  EXPECT_EQ(_lclose(file_), HFILE_ERROR) << "second close";
  EXPECT_EQ(tcplat_misuse_count(), 1u);

  // A closed handle is not given out again.
  const HFILE closed = file_;
  EXPECT_NE(openFixture(), closed);
}

TEST_F(FileTest, FailedOpenReportsTheWindowsError) {
  struct Case {
    std::string path;
    WORD error;
  };
  const Case cases[] = {
      {tilechart::test::scratchPath("no_such_chart.bin"), 2},
      {tilechart::test::scratchPath("no_such_folder/chart.bin"), 3},
      {path_ + "/chart.bin", 3},              // through a file, as if it were a folder
      {tilechart::test::scratchPath(""), 5},  // a folder
  };
  const size_t before = tcplat_open_files();
  for (const Case &c : cases) {
    OFSTRUCT record{};
    EXPECT_EQ(OpenFile(c.path.c_str(), &record, OF_READ), HFILE_ERROR) << c.path;
    EXPECT_EQ(record.nErrCode, c.error) << c.path;
    EXPECT_EQ(record.cBytes, 136) << c.path;
  }
  OFSTRUCT record{};
  EXPECT_EQ(OpenFile(nullptr, &record, OF_READ), HFILE_ERROR);
  EXPECT_EQ(OpenFile(path_.c_str(), nullptr, OF_READ), HFILE_ERROR);
  EXPECT_EQ(tcplat_open_files(), before);
}

TEST_F(FileTest, LongFullPathIsCutToTheRecord) {
  const std::string longPath = tilechart::test::scratchPath(std::string(150, 'p') + ".bin");
  tilechart::test::writeFile(longPath, {1, 2, 3});
  OFSTRUCT record{};
  file_ = OpenFile(longPath.c_str(), &record, OF_READ);
  ASSERT_NE(file_, HFILE_ERROR);
  EXPECT_EQ(std::string(record.szPathName), longPath.substr(0, 127));
}

TEST_F(FileTest, ReadsStopShortAtTheEndOfTheFile) {
  ASSERT_NE(openFixture(), HFILE_ERROR);
  std::vector<unsigned char> buffer(200, 0xEE);
  EXPECT_EQ(_lread(file_, buffer.data(), 60), 60u);
  EXPECT_EQ(_hread(file_, buffer.data() + 60, 60), 40);
  for (size_t i = 0; i < kFileSize; ++i) ASSERT_EQ(buffer[i], i) << "byte " << i;
  EXPECT_EQ(buffer[kFileSize], 0xEE) << "nothing written past what was read";
  EXPECT_EQ(_lread(file_, buffer.data(), 10), 0u);

  EXPECT_EQ(_hread(file_, buffer.data(), -1), HFILE_ERROR);
  EXPECT_EQ(_lread(file_, nullptr, 10), static_cast<UINT>(HFILE_ERROR));
}

TEST_F(FileTest, ShortReadFaultDeliversOneByteLessOnTheNthRead) {
  ASSERT_NE(openFixture(), HFILE_ERROR);
  unsigned char buffer[16] = {};
  tcplat_short_read_at(2);
  EXPECT_EQ(_lread(file_, buffer, 10), 10u);
  EXPECT_EQ(_hread(file_, buffer, 10), 9);
  EXPECT_EQ(position(), 19) << "the position moves by what was delivered";
  EXPECT_EQ(_lread(file_, buffer, 10), 10u);
  EXPECT_EQ(buffer[0], 19);

  tcplat_short_read_at(1);
  EXPECT_EQ(_hread(file_, buffer, 0), HFILE_ERROR);
  EXPECT_EQ(_hread(file_, buffer, 0), 0);
}

TEST_F(FileTest, SeekMovesFromEachOriginAndRefusesTheImpossible) {
  struct Case {
    LONG distance;
    int origin;
    LONG expected;  // HFILE_ERROR: refused, position kept
  };
  const Case cases[] = {
      {10, FILE_BEGIN, 10},          {-20, FILE_CURRENT, 30},
      {5, FILE_CURRENT, 55},         {-1, FILE_END, 99},
      {10, FILE_END, 110},           {-50, FILE_CURRENT, 0},
      {-1, FILE_BEGIN, HFILE_ERROR}, {-51, FILE_CURRENT, HFILE_ERROR},
      {-101, FILE_END, HFILE_ERROR}, {0, 7, HFILE_ERROR},
  };
  ASSERT_NE(openFixture(), HFILE_ERROR);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.distance << " from " << c.origin);
    ASSERT_EQ(_llseek(file_, 50, FILE_BEGIN), 50);
    EXPECT_EQ(_llseek(file_, c.distance, c.origin), c.expected);
    const LONG expectedPosition = c.expected == HFILE_ERROR ? 50 : c.expected;
    EXPECT_EQ(position(), expectedPosition);
    unsigned char byte = 0;
    const UINT expectedRead = expectedPosition < LONG{kFileSize} ? 1u : 0u;
    ASSERT_EQ(_lread(file_, &byte, 1), expectedRead);
    if (expectedRead == 1) {
      EXPECT_EQ(byte, expectedPosition);
    }
  }
}

// Windows reaches any position up to 4 GiB - 1 and reports it in the
// 32-bit result; a chart whose skips run past 2 GiB must read nothing
// there, as in the DLL, not stay where it was.
TEST_F(FileTest, SeekReachesPositionsAboveTwoGigabytesAsWindowsDoes) {
  ASSERT_NE(openFixture(), HFILE_ERROR);
  ASSERT_EQ(_llseek(file_, 50, FILE_BEGIN), 50);
  const uint32_t high = 50u + uint32_t{INT32_MAX};
  EXPECT_EQ(_llseek(file_, INT32_MAX, FILE_CURRENT), static_cast<LONG>(high));
  EXPECT_EQ(position(), static_cast<LONG>(high));
  unsigned char byte = 0;
  EXPECT_EQ(_lread(file_, &byte, 1), 0u);

  // One more such step would pass 4 GiB - 1: refused, nothing moves.
  EXPECT_EQ(_llseek(file_, INT32_MAX, FILE_CURRENT), HFILE_ERROR);
  EXPECT_EQ(position(), static_cast<LONG>(high));

  // And back down to the bytes of the file.
  EXPECT_EQ(_llseek(file_, -INT32_MAX, FILE_CURRENT), 50);
  ASSERT_EQ(_lread(file_, &byte, 1), 1u);
  EXPECT_EQ(byte, 50);
}

TEST_F(FileTest, UnknownFilesAreRefusedAndCounted) {
  const HFILE unknowns[] = {HFILE_ERROR, 0, 12345};
  for (const HFILE unknown : unknowns) {
    SCOPED_TRACE(unknown);
    const size_t before = tcplat_misuse_count();
    unsigned char buffer[4];
    EXPECT_EQ(_lread(unknown, buffer, 4), static_cast<UINT>(HFILE_ERROR));
    EXPECT_EQ(_hread(unknown, buffer, 4), HFILE_ERROR);
    EXPECT_EQ(_llseek(unknown, 0, FILE_BEGIN), HFILE_ERROR);
    EXPECT_EQ(_lclose(unknown), HFILE_ERROR);
    EXPECT_EQ(tcplat_misuse_count(), before + 4);
  }
}

}  // namespace
