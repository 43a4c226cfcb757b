/*
 * Fills a store check result by hand and compares its summary line, so no process is started or
 * killed here.
 */
#include "tools/stress/StoreCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StoreCheck, LineCountsWhatSurvivedOfEveryProcess) {
    stress::StoreCheckResult result;
    result.processes = 3;
    result.each = 30;
    // Presets and keyboard mappings fall short of the expected 3 * 30 = 90 by different amounts,
    // so mixed-up counts would change the line.
    result.presetsFound = 32;
    result.settingsFound = 90;
    result.mappingsExpected = 24;
    result.mappingsFound = 24;
    result.keyboardMappingsFound = 89;
    result.killed = 3;
    result.acknowledged = 40;
    result.acknowledgedFound = 40;
    result.failedWriteRefused = true;
    EXPECT_EQ(result.expected(), 90);
    EXPECT_EQ(result.line(), "store: 32 of 90 presets, 90 of 90 settings, 24 of 24 CCs and 89 of 90 keyboard mappings "
                             "survived 3 processes; 40 of 40 acknowledged writes survived 3 kills; a failing write was refused");
}

}  // namespace
