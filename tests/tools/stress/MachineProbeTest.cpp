/*
 * Checks how lists of CPU and wall times become a report and its one-line text, then runs the real
 * probe briefly. The summary is tested with fixed numbers. The live run is held only to relations
 * that do not depend on the machine's speed.
 */
#include "tools/stress/MachineProbe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using stress::MachineProbeReport;

// Both limits are strict. In the third case the median is 20, so 41 counts as over twice it and 40
// does not. In the second, the median is the mean of the middle two, (30 + 1000) / 2 = 515, and
// only 1500 exceeds 1030.
TEST(MachineProbe, SummarizesTheRunsTimes) {
    struct Case {
        std::vector<double> cpu;
        std::vector<double> wall;
        double median;
        double worstCpu;
        double worstWall;
        std::uint64_t overTwiceTheMedian;
        std::uint64_t overOneMillisecond;
    };
    const std::vector<Case> cases{
        {{20.0, 7000.0, 21.0}, {20.5, 7001.0, 21.5}, 21.0, 7000.0, 7001.0, 1, 1},  // unsorted, odd count
        // even count; 1 ms not over
        {{30.0, 10.0, 1000.0, 1500.0}, {30.0, 10.0, 1000.0, 1600.0}, 515.0, 1500.0, 1600.0, 1, 1},
        // twice the median not over
        {{10.0, 20.0, 20.0, 41.0, 40.0}, {10.0, 20.0, 20.0, 41.0, 40.0}, 20.0, 41.0, 41.0, 1, 0},
        {{5.0}, {9.0}, 5.0, 5.0, 9.0, 0, 0},
    };
    for (const Case& c : cases) {
        const MachineProbeReport report = MachineProbeReport::summarize(c.cpu, c.wall);
        EXPECT_EQ(report.runs, c.cpu.size());
        EXPECT_DOUBLE_EQ(report.medianCpuMicroseconds, c.median);
        EXPECT_DOUBLE_EQ(report.worstCpuMicroseconds, c.worstCpu);
        EXPECT_DOUBLE_EQ(report.worstWallMicroseconds, c.worstWall);
        EXPECT_EQ(report.runsOverTwiceTheMedian, c.overTwiceTheMedian);
        EXPECT_EQ(report.runsOverOneMillisecond, c.overOneMillisecond);
    }

    MachineProbeReport stalled = MachineProbeReport::summarize({20.0, 7000.0, 21.0}, {20.5, 7001.0, 21.5});
    stalled.scheduling = "real-time FIFO 40";
    // The ratio is printed as a whole number: 7000 / 21 is 333.3, shown as 333.
    EXPECT_EQ(stalled.line(),
              "machine probe: 3 runs of a fixed chunk of arithmetic, median 21.0 us CPU, worst 7000.0 us CPU (333 "
              "times the median), worst 7001.0 us wall, 1 over twice the median and 1 over 1 ms CPU, real-time FIFO 40");
    // Without runs there is no median to divide by, so the line drops the figures and keeps the
    // scheduling.
    MachineProbeReport none = MachineProbeReport::summarize({}, {});
    none.scheduling = "normal scheduling (real-time refused)";
    EXPECT_EQ(none.runs, 0u);
    EXPECT_EQ(none.line(), "machine probe: no runs, normal scheduling (real-time refused)");
}

TEST(MachineProbe, RunsTheChunkForItsTime) {
    const MachineProbeReport report = stress::probeMachine(0.02);
    EXPECT_GT(report.runs, 0u);
    EXPECT_GT(report.medianCpuMicroseconds, 0.0);
    EXPECT_GE(report.worstCpuMicroseconds, report.medianCpuMicroseconds);
    EXPECT_FALSE(report.scheduling.empty());
}

}  // namespace
