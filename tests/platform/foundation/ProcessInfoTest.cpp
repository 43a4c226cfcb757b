/*
 * Checks that the Mac Catalyst flag starts out true, follows its setter, and is true again when
 * the test ends.
 */
#include "platform/foundation/ProcessInfo.h"

#include <gtest/gtest.h>

TEST(ProcessInfoTest, ReportsTheCatalystBuildUnlessATestSaysOtherwise) {
    EXPECT_TRUE(plat::ProcessInfo::isMacCatalystApp());
    plat::ProcessInfo::setMacCatalystApp(false);
    EXPECT_FALSE(plat::ProcessInfo::isMacCatalystApp());
    plat::ProcessInfo::setMacCatalystApp(true);
    EXPECT_TRUE(plat::ProcessInfo::isMacCatalystApp());
}
