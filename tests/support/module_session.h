// A module initialised for one test, with the platform's accounting checked
// at the end: no block, file or misuse may be left behind by the test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/operations.h"
#include "platform/instrument.h"
#include "test_support.h"
#include "tilechart/platform.h"
#include "tilechart/tilechart.h"

namespace tilechart::test {

class ModuleSession : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(TILECHART_HAVE_INSTRUMENT)
    tcplat_reset_faults();
    tcplat_set_moving_blocks(1);
#endif
    baselineBlocks_ = liveBlocks();
    ASSERT_EQ(SDK_Init(SDK_HANDSHAKE, &table_), SDK_OK);
  }

  void TearDown() override {
    EXPECT_EQ(SDK_Exit(table_), SDK_OK);
    EXPECT_EQ(liveBlocks(), baselineBlocks_) << "blocks left live";
    EXPECT_EQ(openFiles(), 0u) << "files left open";
#if defined(TILECHART_HAVE_INSTRUMENT)
    EXPECT_EQ(tcplat_misuse_count(), 0u) << "platform calls misused";
    tcplat_reset_faults();
    tcplat_set_moving_blocks(0);
#endif
  }

  // Writes `chart` to a fixture file named after the running test.
  std::string WriteChart(const std::vector<uint8_t> &chart, const std::string &suffix = "") {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + suffix;
    for (char &c : name) {
      if (c == '/' || c == '\\') c = '_';
    }
    // Windows' file-open call refuses full paths of 128 characters or more.
    if (name.size() > 56)
      name = name.substr(0, 40) + std::to_string(std::hash<std::string>{}(name) % 100000);
    const std::string path = scratchPath(name + ".chart");
    writeFile(path, chart);
    return path;
  }

  ResultCode Open(const std::string &path, ChartHandle **handle) {
    return tilechart::OpenChart(table_, handle, path.c_str());
  }

  OperationTable *table_ = nullptr;
  size_t baselineBlocks_ = 0;
};

// Skips a test that needs the platform layer's fault injection or
// accounting where the real Windows services stand in.
#if defined(TILECHART_HAVE_INSTRUMENT)
#define TC_REQUIRE_INSTRUMENT() (void)0
#else
#define TC_REQUIRE_INSTRUMENT() GTEST_SKIP() << "needs the platform layer's instrument"
#endif

}  // namespace tilechart::test
