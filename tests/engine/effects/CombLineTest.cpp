/*
 * Checks two feedback comb filters on one delay line type: runLPFBComb, with a lowpass in its
 * feedback path, and the plain runComb. Tests set the line's fields directly or feed it samples,
 * then compare the tap, the lowpass state, the buffer and the output with values worked out by
 * hand. The interpolation modes, wrapping at the end of the line and delays outside it each have
 * their own cases. A double-precision copy of the cosine step serves as the reference for the
 * accuracy of the faster blend.
 */
#include "engine/effects/CombLine.h"

#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using CombLineLinePtr = std::unique_ptr<CombLine, decltype(&freeComb)>;

// The smart pointer takes over the line that initComb hands back and releases it with freeComb,
// even if an assertion ends the test early.
CombLineLinePtr combLineMakeLine(int length) {
    CombLine* raw = nullptr;
    initComb(&raw, length);
    return CombLineLinePtr(raw, &freeComb);
}

// With sample rate 1 the delay in seconds is the delay in samples, exactly.
constexpr float kCombLineUnitRate = 1.0f;

float combLineSignalAt(int n) { return 0.5f * std::sin(0.37f * static_cast<float>(n)) + 0.1f; }

}  // namespace

TEST(CombLineTest, InitStartsZeroed) {
    auto line = combLineMakeLine(40);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->length, 40);
    EXPECT_EQ(line->writeIndex, 0);
    EXPECT_EQ(line->lastTap, 0.0f);
    EXPECT_EQ(line->lowpassState, 0.0f);
    EXPECT_TRUE(testing_signal::allZero(line->buffer, 40));
}

TEST(CombLineTest, FullDampingFeedsTheTapStraightBack) {
    auto line = combLineMakeLine(64);
    const int k = 10;
    const float fb = 0.5f;
    std::vector<float> out;
    std::vector<float> taps;
    for (int n = 0; n <= 4 * k; ++n) {
        out.push_back(runLPFBComb(line.get(), n == 0 ? 1.0f : 0.0f, static_cast<float>(k), fb, 1.0f, kCombLineUnitRate, 0));
        taps.push_back(line->lastTap);
        // With damping 1 the lowpass is 1 * tap + 0 * old state, so it holds exactly the tap and
        // the feedback passes through unfiltered.
        ASSERT_EQ(line->lowpassState, line->lastTap);
    }
    // The input enters scaled by 0.95, and the value just stored goes straight to the output while
    // the tap is still 0.
    EXPECT_FLOAT_EQ(out[0], 0.95f);
    // each period the tap comes back scaled by the feedback
    float expectedTap = 0.95f;
    for (int m = 1; m <= 4; ++m) {
        EXPECT_FLOAT_EQ(taps[m * k], expectedTap) << "period " << m;
        // The output is 0.7 of the tap plus the stored value. In the first period that is 0.7 *
        // 0.95 + 0.5 * 0.95 = 1.14, and the next tap is 0.475.
        EXPECT_FLOAT_EQ(out[m * k], static_cast<float>(0.7 * expectedTap + fb * expectedTap));
        expectedTap *= fb;
    }
    EXPECT_EQ(out[k + 1], 0.0f);
}

TEST(CombLineTest, ZeroDampingFreezesTheLowpass) {
    auto line = combLineMakeLine(64);
    line->lowpassState = 0.3f;
    for (int n = 0; n < 200; ++n) {
        // The slot is noted before the step, because the step moves the write index on after
        // storing.
        const int slot = line->writeIndex;
        const float x = combLineSignalAt(n);
        runLPFBComb(line.get(), x, 7.0f, 0.8f, 0.0f, kCombLineUnitRate, 1);
        ASSERT_EQ(line->lowpassState, 0.3f);
        // The frozen state adds a constant 0.8 * 0.3 = 0.24 to each stored sample, whatever the
        // tap reads.
        ASSERT_EQ(line->buffer[slot], static_cast<float>(0.95 * x + 0.8f * 0.3f));
    }
}

TEST(CombLineTest, InterpolationModesShapeTheTap) {
    const int L = 16;
    const float c = 2.0f;
    const float n = 6.0f;
    // The weight is about 0.146 for a fraction of 0.25, so the cosine tap is near 2.59 where
    // linear interpolation gives 3.
    const float cosineWeight = static_cast<float>((1.0 - std::cos(std::numbers::pi * 0.25)) / 2.0);
    struct Case {
        int mode;
        float tap;
    };
    // Mode 0 takes the entry below the position as it is. Modes other than 0, 1 and 2 give a tap
    // of 0, on both sides of the range.
    const Case cases[] = {{0, c}, {1, c + 0.25f * (n - c)}, {2, c + cosineWeight * (n - c)}, {3, 0.0f}, {-1, 0.0f}};
    for (const Case& tc : cases) {
        auto line = combLineMakeLine(L);
        // Writing the index directly places the read without running any steps, which would have
        // filled the entries.
        line->writeIndex = 8;
        line->buffer[4] = c;
        line->buffer[5] = n;
        // 8 - 3.75 = 4.25: a quarter of the way from entry 4 to entry 5
        runLPFBComb(line.get(), 0.0f, 3.75f, 0.0f, 1.0f, kCombLineUnitRate, tc.mode);
        EXPECT_FLOAT_EQ(line->lastTap, tc.tap) << "mode " << tc.mode;
    }
}

TEST(CombLineTest, NeighbourWrapsAtTheEndOfTheLine) {
    const int L = 8;
    auto line = combLineMakeLine(L);
    line->buffer[L - 2] = 1.0f;
    line->buffer[L - 1] = 5.0f;
    line->buffer[0] = -3.0f;
    // write index 0: 1.5 behind is L - 1.5, whose partner is entry L - 1 in this comb
    runLPFBComb(line.get(), 0.0f, 1.5f, 0.0f, 1.0f, kCombLineUnitRate, 1);
    // The blend of entries 6 and 7 is 1 + 0.5 * (5 - 1) = 3.
    EXPECT_FLOAT_EQ(line->lastTap, 3.0f);
    // one step later, 1.5 behind index 1 is L - 0.5, whose partner is entry 0
    line->buffer[0] = -3.0f;
    // The first call stored 0 in entry 0, so its value had to be set again. The blend is now 5 +
    // 0.5 * (-3 - 5) = 1.
    runLPFBComb(line.get(), 0.0f, 1.5f, 0.0f, 1.0f, kCombLineUnitRate, 1);
    EXPECT_FLOAT_EQ(line->lastTap, 1.0f);
}

TEST(CombLineTest, PlainCombRecirculatesWholeSampleTaps) {
    auto line = combLineMakeLine(32);
    const int k = 5;
    std::vector<float> out;
    for (int n = 0; n <= 3 * k; ++n)
        out.push_back(runComb(line.get(), n == 0 ? 1.0f : 0.0f, static_cast<float>(k) + 0.7f, 0.5f, 1, kCombLineUnitRate));
    // The plain comb returns the tap alone, so nothing is heard at step 0, unlike runLPFBComb,
    // which passes the input at once.
    EXPECT_EQ(out[0], 0.0f);
    // The delay of 5.7 is cut to 5 whole samples. The first echo comes back unscaled, and each
    // later one is halved by the feedback.
    EXPECT_EQ(out[k], 1.0f);
    EXPECT_EQ(out[2 * k], 0.5f);
    EXPECT_EQ(out[3 * k], 0.25f);
    EXPECT_EQ(out[k + 1], 0.0f);
}

TEST(CombLineTest, DelaysOutsideTheLineStayInBoundsAndActAsTheNearestEnd) {
    const int L = 32;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float delay;
        float actsAs;
    };
    // Delays past the line act as the full length, negative ones as 0, and NaN as 0 too.
    const Case cases[] = {{L + 0.5f, L}, {1e20f, L}, {inf, L}, {-0.5f, 0.0f}, {-inf, 0.0f}, {nan, 0.0f}};
    for (const int mode : {0, 1, 2}) {
        for (const Case& c : cases) {
            // Each line keeps its own history, so the two combs and their references need four
            // separate lines, made anew for every case.
            auto bad = combLineMakeLine(L);
            auto ref = combLineMakeLine(L);
            auto badPlain = combLineMakeLine(L);
            auto refPlain = combLineMakeLine(L);
            for (int n = 0; n < 4 * L; ++n) {
                const float x = combLineSignalAt(n);
                const float y = runLPFBComb(bad.get(), x, c.delay, 0.7f, 0.5f, kCombLineUnitRate, mode);
                ASSERT_TRUE(std::isfinite(y));
                // The comparison is exact in all three modes: once limited, the delay must lead to
                // the same entries and the same blend weight.
                ASSERT_EQ(y, runLPFBComb(ref.get(), x, c.actsAs, 0.7f, 0.5f, kCombLineUnitRate, mode))
                    << "delay " << c.delay << " mode " << mode << " step " << n;
                ASSERT_EQ(runComb(badPlain.get(), x, c.delay, 0.7f, 0, kCombLineUnitRate),
                          runComb(refPlain.get(), x, c.actsAs, 0.7f, 0, kCombLineUnitRate));
            }
        }
    }
}

TEST(CombLineTest, SlightlyFractionalDelaysNearTheWriteIndexStayInTheLine) {
    // 3 - 3.0000002 rounds to a position just below 0; after the wrap it must not land on length
    const int L = 48000;
    // The length matters: near 48000 floats are about 0.004 apart, so adding it to -2.4e-7 gives
    // 48000 itself, one past the last entry.
    auto line = combLineMakeLine(L);
    line->writeIndex = 3;
    const float y = runLPFBComb(line.get(), 1.0f, std::nextafter(3.0f, 4.0f), 0.5f, 0.5f, kCombLineUnitRate, 1);
    EXPECT_TRUE(std::isfinite(y));
}

namespace {

// The cosine-interpolated step as it was worked out in double precision: the reference for the
// single-precision blend.
float combLineReferenceCosineStep(std::vector<float>& buffer, int& writeIndex, float& lowpass, float input, float D,
                                  float feedback, float damping) {
    const int length = static_cast<int>(buffer.size());
    // The position is kept in single precision like the delay, so that only the blend differs from
    // the tested step and not the entry that is read.
    float p = static_cast<float>(writeIndex) - D;
    if (p < 0.0f) p += static_cast<float>(length);
    // Adding the length to a tiny negative position can round up to the length itself; this second
    // test brings it back to 0.
    if (p >= static_cast<float>(length)) p -= static_cast<float>(length);
    const int i = static_cast<int>(p);
    const float f = p - static_cast<float>(i);
    const float n = i + 1 < length ? buffer[static_cast<std::size_t>(i + 1)] : buffer[0];
    const float c = buffer[static_cast<std::size_t>(i)];
    const float blend = static_cast<float>((1.0 - std::cos(std::numbers::pi * f)) / 2.0);
    const float t = c + blend * (n - c);
    // A one-pole lowpass: the state moves towards the tap by the damping fraction, all the way at
    // 1 and not at all at 0.
    lowpass = damping * t + (1.0f - damping) * lowpass;
    const float w = static_cast<float>(0.95 * input + feedback * lowpass);
    // The store comes after the read, so a delay of 0 returns what was written one full length ago
    // and not the present input.
    buffer[static_cast<std::size_t>(writeIndex)] = w;
    writeIndex = writeIndex < length - 1 ? writeIndex + 1 : 0;
    return static_cast<float>(0.7 * t + w);
}

}  // namespace

TEST(CombLineTest, CosineTapStaysWithinMinus80DecibelsOfTheDoublePrecisionBlend) {
    const int L = 512;
    auto line = combLineMakeLine(L);
    std::vector<float> buffer(L, 0.0f);
    int writeIndex = 0;
    float lowpass = 0.0f;
    double signal = 0.0, error = 0.0;
    unsigned seed = 3;
    for (int k = 0; k < 40000; ++k) {
        seed = seed * 1103515245u + 12345u;
        // Noise for 2000 steps excites all frequencies, the sine goes on to step 20000, and the
        // remaining silence lets both loops decay, so small errors kept alive by the feedback
        // count too.
        const float noise = k < 2000 ? static_cast<float>((seed >> 8) & 0xFFFF) / 65536.0f - 0.5f : 0.0f;
        const float x = noise + combLineSignalAt(k) * (k < 20000 ? 1.0f : 0.0f);
        // a swept delay crosses every fraction
        const float D = 300.0f + 40.0f * std::sin(0.0013f * static_cast<float>(k));
        // The delay swings between 260 and 340 samples, well inside the 512 entries, so no
        // limiting takes part in the comparison.
        const float y = runLPFBComb(line.get(), x, D, 0.85f, 0.6f, kCombLineUnitRate, kCombInterpolationCosine);
        const float r = combLineReferenceCosineStep(buffer, writeIndex, lowpass, x, D, 0.85f, 0.6f);
        signal += static_cast<double>(r) * r;
        error += (static_cast<double>(y) - r) * (static_cast<double>(y) - r);
    }
    // The ratio below means little for a nearly silent reference, so a real amount of signal
    // energy is required first.
    ASSERT_GT(signal, 100.0);
    // An energy ratio of -80 dB is 1e-8, or 1e-4 in amplitude. The added 1e-30 keeps the logarithm
    // finite when both outputs are identical.
    EXPECT_LT(10.0 * std::log10(error / signal + 1e-30), -80.0);
}
