// The platform library from many threads at once, as several module
// instances in one process use it: blocks made, locked, moved and freed on
// different threads keep their contents, and files read and sought on
// different threads each deliver their own bytes. Run under ThreadSanitizer
// in the tsan build.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform_fixture.h"
#include "test_support.h"

namespace {

constexpr int kThreads = 8;

void RunThreads(int count, const std::function<void(int)> &body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) threads.emplace_back(body, t);
  for (std::thread &thread : threads) thread.join();
}

using PlatformThreads = PlatformTest;

TEST_F(PlatformThreads, BlocksMadeLockedAndFreedOnManyThreadsKeepTheirContents) {
  // Moving blocks: every last unlock moves the block, the hardest case.
  tcplat_set_moving_blocks(1);
  std::atomic<int> faults{0};
  // Blocks handed from the thread that made them to the next one, which
  // frees them, as a host frees a bitmap block an instance made.
  std::vector<std::vector<HGLOBAL>> handedOver(kThreads);
  RunThreads(kThreads, [&](int t) {
    for (int i = 0; i < 300; ++i) {
      HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4096);
      if (block == nullptr) {
        ++faults;
        continue;
      }
      auto *bytes = static_cast<uint8_t *>(GlobalLock(block));
      std::memset(bytes, t * 16 + i % 16, 4096);
      if (GlobalHandle(bytes) != block) ++faults;
      GlobalUnlock(block);
      bytes = static_cast<uint8_t *>(GlobalLock(block));
      for (int k = 0; k < 4096; k += 97) {
        if (bytes[k] != static_cast<uint8_t>(t * 16 + i % 16)) ++faults;
      }
      GlobalUnlock(block);
      if (i % 3 == 0) {
        handedOver[static_cast<size_t>(t)].push_back(block);
      } else if (GlobalFree(block) != nullptr) {
        ++faults;
      }
    }
  });
  RunThreads(kThreads, [&](int t) {
    for (HGLOBAL block : handedOver[static_cast<size_t>((t + 1) % kThreads)]) {
      if (GlobalFree(block) != nullptr) ++faults;
    }
  });
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(tcplat_misuse_count(), 0u);
}

TEST_F(PlatformThreads, FilesReadAndSoughtOnManyThreadsDeliverTheirOwnBytes) {
  // One file per thread, plus one each thread opens for itself too.
  std::vector<std::string> paths;
  for (int t = 0; t < kThreads; ++t) {
    std::vector<uint8_t> bytes(4096);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + t);
    paths.push_back(tilechart::test::scratchPath("threads-" + std::to_string(t) + ".bin"));
    tilechart::test::writeFile(paths.back(), bytes);
  }
  std::atomic<int> faults{0};
  RunThreads(kThreads, [&](int t) {
    for (int round = 0; round < 20; ++round) {
      OFSTRUCT record{};
      const HFILE file = OpenFile(paths[static_cast<size_t>(t)].c_str(), &record, OF_READ);
      if (file == HFILE_ERROR) {
        ++faults;
        continue;
      }
      for (int i = 0; i < 50; ++i) {
        const LONG at = (i * 131 + round * 17) % 4000;
        uint8_t buffer[64];
        if (_llseek(file, at, FILE_BEGIN) != at ||
            _lread(file, buffer, sizeof buffer) != sizeof buffer) {
          ++faults;
          continue;
        }
        for (size_t k = 0; k < sizeof buffer; ++k) {
          if (buffer[k] != static_cast<uint8_t>((at + static_cast<LONG>(k)) * 7 + t)) ++faults;
        }
      }
      if (_lclose(file) != 0) ++faults;
    }
  });
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(tcplat_misuse_count(), 0u);
}

TEST_F(PlatformThreads, AFileClosedWhileAnotherThreadReadsItFailsThatReadOnly) {
  std::vector<uint8_t> bytes(1 << 20, 0x5A);
  const std::string path = tilechart::test::scratchPath("threads-close.bin");
  tilechart::test::writeFile(path, bytes);
  for (int round = 0; round < 20; ++round) {
    OFSTRUCT record{};
    const HFILE file = OpenFile(path.c_str(), &record, OF_READ);
    ASSERT_NE(file, HFILE_ERROR);
    std::vector<uint8_t> buffer(bytes.size());
    std::thread reader([&] {
      const LONG got = _hread(file, buffer.data(), static_cast<LONG>(buffer.size()));
      // Whole, or refused: never another file's bytes.
      if (got > 0) {
        for (LONG i = 0; i < got; i += 4096) EXPECT_EQ(buffer[static_cast<size_t>(i)], 0x5A);
      }
    });
    _lclose(file);
    reader.join();
    EXPECT_EQ(_lclose(file), HFILE_ERROR);
  }
  tcplat_reset_faults();
}

}  // namespace
