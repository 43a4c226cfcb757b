/*
 * Fills in run reports by hand and checks the text and the verdict they produce. The first test
 * builds up one report in stages: values stay set from stage to stage, and the summary line gains
 * clauses as more of them are filled in. Recording a failure turns the verdict to FAILED. The
 * second test checks that a run which did too little is failed by requireActivity, which has to be
 * called after the counts are set.
 */
#include "tools/stress/StressReport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StressReport, SummaryNamesEveryCountAndTheVerdict) {
    // The three event counts are summed in the line: 10 + 20 + 30 gives "60 events". CPU
    // percentages left unset print as 0.0%.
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
    report.programSettingChanges = 4;
    // 3 << 19 is 1572864 bytes, which is 1.5 MiB.
    report.heapGrowthBytes = 3 << 19;
    const std::string clean = report.summaryLine();
    for (const char* part : {"clean", "seed 42", "1234 blocks", "60 events", "7 state cycles",
                             "worst render call 12.5% of its block (3 frames; CPU 0.0%)", "at 256 frames 2.5% (CPU 0.0%)",
                             "0 non-finite samples", "0 allocations", "5 program changes unmuted in time",
                             "4 favourite or program-change target changes",
                             "heap +1.5 MiB after warming up, worst at 64 frames none rendered"})
        EXPECT_NE(clean.find(part), std::string::npos) << part << " in " << clean;
    // A block count above zero replaces "none rendered" with the percentages, so the count and the
    // percentages have to be set together.
    report.blocksAt64 = 9;
    report.worstRenderPercentAt64 = 31.5;
    report.worstRenderCpuPercentAt64 = 30.5;
    EXPECT_NE(report.summaryLine().find("after warming up, worst at 64 frames 31.5% (CPU 30.5%)"), std::string::npos)
        << report.summaryLine();
    // after the words scripts read: the worst calls that were not preempted and how the thread ran
    report.calmBlocksAt256 = 4;
    // Values ending in 25 hundredths are exact in binary, and printing them with one decimal
    // rounds the tie to the even digit: 20.25 becomes 20.2. The same holds for 55.25, 4.25 and
    // 12.25 below.
    report.calmPercentAt256 = 20.25;
    report.calmCpuPercentAt256 = 19.5;
    report.calmOverHalfAt256 = 0;
    report.blocksAt64 = 9;
    report.calmBlocksAt64 = 8;
    report.calmOverHalfAt64 = 2;
    report.timedBlocks = 1200;
    report.preemptedBlocks = 17;
    report.warmUpSeconds = 0.5;
    report.renderScheduling = "real-time FIFO 40";
    report.memoryLocked = true;
    EXPECT_NE(report.summaryLine().find("worst at 64 frames 31.5% (CPU 30.5%); not preempted: worst at 256 frames 20.2% "
                                        "(CPU 19.5%), worst at 64 frames 0.0% (CPU 0.0%); over half their block: 0 of 4 at 256 frames, 2 of 8 at "
                                        "64 frames; 17 of 1200 timed calls "
                                        "preempted, 0.50 s warm-up not timed, render thread real-time FIFO 40, memory locked"),
              std::string::npos)
        << report.summaryLine();
    // last: what the machine gave the threads, and how far a starved run went past its length
    report.threadCpuSeconds = 55.25;
    report.threadQueuedSeconds = 12.5;
    // This flag decides whether the waiting time is printed. Once it is cleared below, the clause
    // disappears although threadQueuedSeconds still holds 12.5.
    report.queueingMeasured = true;
    EXPECT_TRUE(report.summaryLine().ends_with("memory locked; threads used 55.2 s of CPU and waited 12.5 s for a core"))
        << report.summaryLine();
    report.extendedSeconds = 4.25;
    report.queueingMeasured = false;
    EXPECT_TRUE(report.summaryLine().ends_with("; threads used 55.2 s of CPU, run extended 4.2 s to do the least it must"))
        << report.summaryLine();
    report.extendedSeconds = 0.0;
    // The fields are filled by position, so reordering the struct's members would silently shift
    // these numbers. A block of 64 frames at 192000 Hz lasts about 333 microseconds, so 61.5% of
    // it is about 205.
    const stress::StressReport::SlowCall slow{61.5, 12.25, 64, 192000.0, 300, 7, 2, true, "after a state cycle", 3, 1,
                                              1234.5};
    EXPECT_EQ(stress::StressReport::slowCallLine(slow),
              "slow call: 64 frames at 192000 Hz, 300 events, 7 slices, 61.5% of its block (CPU 12.2%), 2 involuntary context "
              "switches, preempted, main thread after a state cycle, page faults 3 minor 1 major, started at "
              "1234.500000 s monotonic");

    // The list of failures is capped: the size must equal kMaxFailures after 20 calls, so that
    // limit can be at most 20. The first failure is kept and the surplus later ones are dropped.
    for (int i = 0; i < 20; ++i) report.fail("failure " + std::to_string(i));
    EXPECT_EQ(report.failures.size(), stress::StressReport::kMaxFailures);
    EXPECT_EQ(report.failures.front(), "failure 0");
    EXPECT_NE(report.summaryLine().find("FAILED"), std::string::npos);
}

// A run whose main thread was starved (as under ThreadSanitizer on loaded cores) checked nothing of
// the unit's state handling: it fails with the counts instead of reading clean.
TEST(StressReport, TooFewActionsFailWithTheCounts) {
    // Exactly the minimum of both counts is enough, so the limits are inclusive. The state cycles
    // are still zero here and do not fail the run.
    stress::StressReport busy;
    busy.mainSteps = stress::StressReport::kMinimumMainSteps;
    busy.blocks = stress::StressReport::kMinimumBlocks;
    busy.requireActivity();
    EXPECT_TRUE(busy.ok());

    stress::StressReport idleMain;
    idleMain.seconds = 254.7;
    idleMain.blocks = 5000;
    idleMain.requireActivity();
    // Stops the test here if the list is empty, because front() below needs an element.
    ASSERT_EQ(idleMain.failures.size(), 1u);
    for (const char* part : {"254.7 s", "0 main-thread actions", "0 state cycles", "0 preset selections",
                             "0 program changes", "5000 render calls"})
        EXPECT_NE(idleMain.failures.front().find(part), std::string::npos) << part << " in " << idleMain.failures.front();
    EXPECT_NE(idleMain.summaryLine().find("FAILED"), std::string::npos);

    // Main-thread work alone does not pass: no render call was counted.
    stress::StressReport idleRender;
    idleRender.mainSteps = 300;
    idleRender.stateCycles = 90;
    idleRender.requireActivity();
    EXPECT_FALSE(idleRender.ok());
}

}  // namespace
