/*
 * Checks the level and speed report of a render. Blocks of left and right samples go into add,
 * which updates the frame count, the peak and what the RMS needs, and line turns these into text
 * together with the sample rate and the elapsed seconds.
 */
#include "tools/render/RenderSummary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using render::RenderSummary;

TEST(RenderSummary, SineLevelsInDbfsAcrossBlocksAndChannels) {
    // Full-cycle sine of amplitude 0.5 on both channels: peak -6.02 dBFS, RMS -9.03 dBFS.
    constexpr int kRate = 48000;
    std::vector<float> sine(kRate);
    // At 48 samples per cycle sample 12 falls on the crest, so the peak is the full 0.5.
    for (int i = 0; i < kRate; ++i) sine[static_cast<std::size_t>(i)] = 0.5f * std::sin(2.0 * M_PI * 1000.0 * i / kRate);
    RenderSummary summary;
    // 1000 is no multiple of 48, so blocks end in mid-cycle and the RMS is right only if it is
    // kept across calls.
    for (std::size_t done = 0; done < sine.size(); done += 1000)
        summary.add(sine.data() + done, sine.data() + done, 1000);
    EXPECT_EQ(summary.frames(), static_cast<std::uint64_t>(kRate));
    EXPECT_NEAR(RenderSummary::dbfs(summary.peak()), -6.02, 0.01);
    EXPECT_NEAR(RenderSummary::dbfs(summary.rms()), -9.03, 0.01);
    // 1 s of audio in 0.25 s gives the factor 4.0.
    EXPECT_EQ(summary.line(kRate, 0.25), "rendered 1.000 s, peak -6.02 dBFS, RMS -9.03 dBFS, 4.0x real time");
}

TEST(RenderSummary, RmsAveragesBothChannels) {
    const std::vector<float> one(100, 1.0f), silence(100, 0.0f);
    RenderSummary summary;
    summary.add(one.data(), silence.data(), one.size());
    EXPECT_DOUBLE_EQ(summary.peak(), 1.0);
    // 100 squares of 1 and 100 of 0 average to 0.5, and the root of that is the RMS.
    EXPECT_NEAR(summary.rms(), std::sqrt(0.5), 1e-12);
}

TEST(RenderSummary, SilenceAndNothingReadAsMinusInfinity) {
    RenderSummary empty;
    // No elapsed time means no speed, rather than a division by zero.
    EXPECT_EQ(empty.line(44100, 0.0), "rendered 0.000 s, peak -inf dBFS, RMS -inf dBFS, speed not measured");
    const std::vector<float> silence(441, 0.0f);
    RenderSummary quiet;
    quiet.add(silence.data(), silence.data(), silence.size());
    EXPECT_EQ(quiet.line(44100, 0.001), "rendered 0.010 s, peak -inf dBFS, RMS -inf dBFS, 10.0x real time");
}

TEST(RenderSummary, NonFiniteSamplesShowInTheLine) {
    std::vector<float> left(8, 0.5f), right(8, 0.5f);
    right[3] = NAN;
    RenderSummary summary;
    summary.add(left.data(), right.data(), left.size());
    // The NaN leaves the peak at 0.5, so only the RMS, which it turns into NaN, gives it away.
    EXPECT_DOUBLE_EQ(summary.peak(), 0.5);
    EXPECT_NE(summary.line(8000, 1.0).find("RMS nan dBFS"), std::string::npos) << summary.line(8000, 1.0);
}
