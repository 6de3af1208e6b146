// Every platform test starts with no faults armed, moving off and clean
// counters, and ends with no block or file of its own left behind.
#pragma once

#include <gtest/gtest.h>

#include "platform/instrument.h"

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tcplat_set_moving_blocks(0);
    tcplat_reset_faults();
    blocksBefore_ = tcplat_live_blocks();
    filesBefore_ = tcplat_open_files();
  }

  void TearDown() override {
    tcplat_set_moving_blocks(0);
    tcplat_reset_faults();
    EXPECT_EQ(tcplat_live_blocks(), blocksBefore_) << "blocks left live";
    EXPECT_EQ(tcplat_open_files(), filesBefore_) << "files left open";
  }

 private:
  size_t blocksBefore_ = 0;
  size_t filesBefore_ = 0;
};
