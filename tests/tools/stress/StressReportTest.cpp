#include "tools/stress/StressReport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StressReport, SummaryNamesEveryCountAndTheVerdict) {
    stress::StressReport report;
    report.seed = 42;
    report.blocks = 1234;
    report.renderEvents = 10;
    report.scheduledMIDI = 20;
    report.parameterWrites = 30;
    report.stateCycles = 7;
    report.worstRenderPercent = 12.5;
    report.worstRenderFrames = 3;
    report.blocksAt256 = 1;
    report.worstRenderPercentAt256 = 2.5;
    report.programChecks = 5;
    report.heapGrowthBytes = 3 << 19;
    const std::string clean = report.summaryLine();
    for (const char* part : {"clean", "seed 42", "1234 blocks", "60 events", "7 state cycles",
                             "worst render call 12.5% of its block (3 frames; CPU 0.0%)", "at 256 frames 2.5% (CPU 0.0%)",
                             "0 non-finite samples", "0 allocations", "5 program changes unmuted in time",
                             "heap +1.5 MiB after warming up"})
        EXPECT_NE(clean.find(part), std::string::npos) << part << " in " << clean;

    for (int i = 0; i < 20; ++i) report.fail("failure " + std::to_string(i));
    EXPECT_EQ(report.failures.size(), stress::StressReport::kMaxFailures);
    EXPECT_EQ(report.failures.front(), "failure 0");
    EXPECT_NE(report.summaryLine().find("FAILED"), std::string::npos);
}

}  // namespace
