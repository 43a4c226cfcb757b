#include "tools/stress/StoreCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StoreCheck, LineCountsWhatSurvivedOfEveryProcess) {
    stress::StoreCheckResult result;
    result.processes = 3;
    result.each = 30;
    result.presetsFound = 32;
    result.settingsFound = 90;
    EXPECT_EQ(result.expected(), 90);
    EXPECT_EQ(result.line(), "store: 32 of 90 presets and 90 of 90 settings survived 3 processes");
}

}  // namespace
