/*
 * Checks the allpass delay line: its plain, interpolated, stretched and variable-increment steps,
 * its tap readers and its block form. Each test makes a line, feeds it sample by sample and looks
 * at the output or at the line's own fields. Allpass behaviour is judged from an impulse response,
 * whose total energy and whose gain at single frequencies must both be 1. Delays that are too
 * long, negative or not numbers are compared with the nearest valid delay or only required to give
 * finite output. A line carries state from call to call, so comparisons use a fresh line for each
 * side.
 */
#include "engine/effects/AllpassLine.h"

#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using AllpassLineLinePtr = std::unique_ptr<AllpassLine, decltype(&freeAP)>;

// initAP hands the line back through a pointer, and the smart pointer then releases it with
// freeAP, also when an assertion leaves the test early.
AllpassLineLinePtr allpassLineMakeLine(int length) {
    AllpassLine* raw = nullptr;
    initAP(&raw, length);
    return AllpassLineLinePtr(raw, &freeAP);
}

// With sample rate 1 the delay in seconds is the delay in samples, exactly.
constexpr float kAllpassLineUnitRate = 1.0f;

// The offset makes sample 0 equal to 0.1 and not 0, so the line holds something from the first
// step.
float allpassLineSignalAt(int n) { return 0.5f * std::sin(0.37f * static_cast<float>(n)) + 0.1f; }

// By Parseval's theorem a filter with gain 1 at all frequencies has an impulse response whose
// squares sum to 1. The sum is kept in double so that thousands of small terms are not lost to
// rounding.
double energy(const std::vector<float>& h) {
    double e = 0.0;
    for (const float v : h) e += static_cast<double>(v) * v;
    return e;
}

// |H(e^{jw})| of a (decayed) impulse response at w radians per sample.
double magnitude(const std::vector<float>& h, double w) {
    // One point of the discrete-time Fourier transform, summed directly. What the response still
    // holds after its last sample is missing from the sum, so callers must run long enough for it
    // to die away.
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < h.size(); ++n) sum += static_cast<double>(h[n]) * std::polar(1.0, -w * n);
    return std::abs(sum);
}

// The step is called once per frame in order, as it works on a line with memory. Whatever the line
// held beforehand becomes part of the response, so it should be new or silent.
template <typename Step>
std::vector<float> impulseResponse(Step step, int frames) {
    std::vector<float> h(frames);
    for (int n = 0; n < frames; ++n) h[n] = step(n == 0 ? 1.0f : 0.0f);
    return h;
}

}  // namespace

TEST(AllpassLineTest, InitStartsZeroed) {
    auto line = allpassLineMakeLine(64);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->length, 64);
    EXPECT_EQ(line->writeIndex, 0);
    EXPECT_EQ(line->writePosition, 0.0f);
    EXPECT_EQ(line->interpolatorState, 0.0f);
    EXPECT_TRUE(testing_signal::allZero(line->buffer, 64));
}

TEST(AllpassLineTest, SchroederStepIsAnAllpassOfUnitEnergy) {
    for (const float g : {0.5f, -0.5f, 0.7f}) {
        auto line = allpassLineMakeLine(256);
        const float k = 7.0f;
        // With g = 0.5 the response is -0.5 at 0, 0.75 at 7, 0.375 at 14 and so on, halving each
        // time. The squares give 0.25 + 0.5625 / (1 - 0.25) = 1. In 2000 frames there are some 285
        // trips round the loop, enough for g = 0.7 to fade out.
        const auto h = impulseResponse([&](float x) { return runAP(line.get(), x, k, g, kAllpassLineUnitRate); }, 2000);
        EXPECT_FLOAT_EQ(h[0], -g);
        EXPECT_FLOAT_EQ(h[7], 1.0f - g * g);
        EXPECT_NEAR(energy(h), 1.0, 1e-5) << "g " << g;
        for (const double w : {0.01, 0.3, 1.0, 2.0, 3.1}) EXPECT_NEAR(magnitude(h, w), 1.0, 1e-4) << "g " << g << " w " << w;
    }
}

TEST(AllpassLineTest, FractionalDelayAtARealRateKeepsUnitGainAtLowFrequencies) {
    // 3.2 ms at 44.1 kHz is 141.12 samples: linear interpolation keeps the allpass flat in the bass
    const float sr = 44100.0f;
    auto line = allpassLineMakeLine(static_cast<int>(sr));
    // start away from the end of the line: a read between its last two entries takes entry 0 as
    // the partner, which is not a delay
    for (int n = 0; n < 1000; ++n) runAP(line.get(), 0.0f, 0.0032f, 0.4f, sr);
    // The silent steps leave the write index at 1000 and these end at 21000 of 44100 entries, so
    // no read that matters comes near the end of the line.
    const auto h = impulseResponse([&](float x) { return runAP(line.get(), x, 0.0032f, 0.4f, sr); }, 20000);
    EXPECT_FLOAT_EQ(h[0], -0.4f);
    // At 100 Hz, blending two neighbours with a weight of 0.12 loses only about 1e-5 of the gain.
    // The loss grows with frequency, so no high frequency is checked here.
    EXPECT_NEAR(magnitude(h, 2 * std::numbers::pi * 100.0 / sr), 1.0, 1e-3);
    EXPECT_TRUE(testing_signal::allFinite(h));
}

TEST(AllpassLineTest, InterpolatedAllpassPreservesEnergyForFractionalDelays) {
    for (const float D : {10.0f, 10.3f, 10.75f, 55.5f}) {
        auto line = allpassLineMakeLine(128);
        const auto h = impulseResponse([&](float x) { return runSIAP(line.get(), x, D, 0.5f, 0.0f); }, 4000);
        EXPECT_FLOAT_EQ(h[0], 0.5f);
        EXPECT_NEAR(energy(h), 1.0, 1e-4) << "delay " << D;
        // Gain 1 is expected even at 2.5 radians, where linear interpolation with a fraction of
        // 0.3 would pass only about half. This is what sets runSIAP apart from runAP for
        // fractional delays.
        for (const double w : {0.05, 1.0, 2.5}) EXPECT_NEAR(magnitude(h, w), 1.0, 1e-3) << "delay " << D;
    }
}

TEST(AllpassLineTest, TapsReadBehindTheWritePosition) {
    auto line = allpassLineMakeLine(16);
    for (int n = 0; n < 20; ++n) {
        // g = 0 stores the input unchanged
        runAP(line.get(), static_cast<float>(n), 1.0f, 0.0f, kAllpassLineUnitRate);
    }
    // Twenty writes into 16 entries wrap once: entries 0 to 3 now hold 16 to 19, and entries 4 to
    // 15 still hold 4 to 15.
    ASSERT_EQ(line->writeIndex, 4);
    EXPECT_EQ(allpassGetSampleWithDelay(line.get(), 1.0f), 19.0f);
    // The position is 4 - 2.25 = 1.75, three quarters of the way from 17 in entry 1 to 18 in entry
    // 2.
    EXPECT_FLOAT_EQ(allpassGetSampleWithDelay(line.get(), 2.25f), 17.75f);
    // The time-based reader does not interpolate: 2.9 is cut to 2 samples and reads entry 2. In
    // the next check 4 - 6 = -2 wraps to entry 14.
    EXPECT_EQ(allpassGetSampleWithTimeDelay(line.get(), 2.9f, kAllpassLineUnitRate), 18.0f);
    EXPECT_EQ(allpassGetSampleWithTimeDelay(line.get(), 6.0f, kAllpassLineUnitRate), 14.0f);
}

TEST(AllpassLineTest, NeighbourOfSecondToLastEntryIsEntryZero) {
    const int L = 8;
    auto line = allpassLineMakeLine(L);
    line->buffer[L - 2] = 1.0f;
    line->buffer[L - 1] = 5.0f;
    line->buffer[0] = -3.0f;
    // The position is 8 - 1.5 = 6.5, and the blend of entry 6 with entry 0 is 1 + 0.5 * (-3 - 1) =
    // -1. Entry 7 as partner would give 3. The reader comes before runAP because that step stores
    // its input and moves the write index.
    EXPECT_FLOAT_EQ(allpassGetSampleWithDelay(line.get(), 1.5f), -1.0f);
    EXPECT_FLOAT_EQ(runAP(line.get(), 0.0f, 1.5f, 0.0f, kAllpassLineUnitRate), -1.0f);
}

TEST(AllpassLineTest, ResetClearsLineAndInterpolator) {
    auto line = allpassLineMakeLine(32);
    for (int n = 0; n < 40; ++n) runSIAP(line.get(), allpassLineSignalAt(n), 5.5f, 0.5f, 0.0f);
    // Without a nonzero state here, the check after the reset would pass even if the reset left
    // the interpolator alone.
    ASSERT_NE(line->interpolatorState, 0.0f);
    resetAP(line.get());
    EXPECT_EQ(line->writeIndex, 0);
    EXPECT_EQ(line->writePosition, 0.0f);
    EXPECT_EQ(line->interpolatorState, 0.0f);
    EXPECT_TRUE(testing_signal::allZero(line->buffer, 32));
}

TEST(AllpassLineTest, DelaysOutsideTheLineStayInBoundsAndActAsTheNearestEnd) {
    const int L = 32;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float delay;
        float actsAs;
    };
    // Anything past the line acts as the full length and anything below zero as 0. NaN has no
    // nearest end and is taken as 0.
    const Case cases[] = {{L + 0.5f, L}, {10.0f * L, L}, {inf, L}, {-0.5f, 0.0f}, {-inf, 0.0f}, {nan, 0.0f}};
    for (const Case& c : cases) {
        auto bad = allpassLineMakeLine(L);
        auto ref = allpassLineMakeLine(L);
        for (int n = 0; n < 4 * L; ++n) {
            const float x = allpassLineSignalAt(n);
            const float y = runAP(bad.get(), x, c.delay, 0.5f, kAllpassLineUnitRate);
            ASSERT_TRUE(std::isfinite(y));
            // The comparison is exact because a limited delay has to follow the same arithmetic as
            // the valid one. Over 128 steps the 32 entries are written four times, so wrapped
            // reads are included.
            ASSERT_EQ(y, runAP(ref.get(), x, c.actsAs, 0.5f, kAllpassLineUnitRate)) << "delay " << c.delay << " step " << n;
            ASSERT_EQ(allpassGetSampleWithDelay(bad.get(), c.delay), allpassGetSampleWithDelay(ref.get(), c.actsAs));
            ASSERT_EQ(allpassGetSampleWithTimeDelay(bad.get(), c.delay, kAllpassLineUnitRate),
                      allpassGetSampleWithTimeDelay(ref.get(), c.actsAs, kAllpassLineUnitRate));
        }
    }
}

TEST(AllpassLineTest, InterpolatedAndStretchedStepsStayInBoundsForAnyDelay) {
    const int L = 32;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The list covers both sides of the length of 32, 31.9 and 33, as well as the length itself.
    // There is no reference line here; finite output is all that is asked of these two steps.
    for (const float delay : {0.0f, 0.25f, 31.9f, 32.0f, 33.0f, 1e9f, inf, -3.0f, -inf, nan}) {
        auto siap = allpassLineMakeLine(L);
        auto stretched = allpassLineMakeLine(L);
        std::vector<float> a(4 * L);
        std::vector<float> b(4 * L);
        for (int n = 0; n < 4 * L; ++n) {
            a[n] = runSIAP(siap.get(), allpassLineSignalAt(n), delay, 0.5f, 0.0f);
            b[n] = runStretchedAP(stretched.get(), allpassLineSignalAt(n), delay, 0.5f, 0.0f, 0.0f);
        }
        EXPECT_TRUE(testing_signal::allFinite(a)) << delay;
        EXPECT_TRUE(testing_signal::allFinite(b)) << delay;
    }
}

TEST(AllpassLineTest, WriteIncrementsThatWouldLeaveTheLineRestartAtZero) {
    const int L = 10;
    // With increment 3 the position goes 0, 3, 6, 9, and the next value, 12, lies outside a line
    // of 10. With -2 the first move already leaves it. A NaN position would fail both range
    // checks, since its comparisons are false.
    for (const float increment : {3.0f, -2.0f, 1e9f, std::numeric_limits<float>::quiet_NaN()}) {
        auto line = allpassLineMakeLine(L);
        for (int n = 0; n < 5 * L; ++n) {
            EXPECT_TRUE(std::isfinite(runAPWithIncrement(line.get(), 1.0f, 2.0f, 0.5f, increment, kAllpassLineUnitRate)));
            ASSERT_GE(line->writePosition, 0.0f);
            ASSERT_LT(line->writePosition, static_cast<float>(L));
        }
    }
}

TEST(AllpassLineTest, DelayJustPastTheWritePositionReadsInsideTheLine) {
    // 3 - 3.0000002 rounds up to the length after the single-precision wrap: that is entry 0
    auto line = allpassLineMakeLine(48000);
    for (int n = 0; n < 3; ++n) runAP(line.get(), 1.0f, 1.0f, 0.0f, kAllpassLineUnitRate);
    line->buffer[0] = 0.25f;
    // Near 48000 neighbouring floats are about 0.004 apart, so -2.4e-7 + 48000 becomes exactly
    // 48000, one past the last entry. The 0.25 put in entry 0 tells that entry from its
    // neighbours, which hold 1.
    const float justPast = std::nextafter(3.0f, 4.0f);
    EXPECT_EQ(allpassGetSampleWithDelay(line.get(), justPast), 0.25f);
    EXPECT_TRUE(std::isfinite(runSIAP(line.get(), 0.0f, justPast, 0.5f, 0.0f)));
    EXPECT_TRUE(std::isfinite(runStretchedAP(line.get(), 0.0f, justPast, 0.5f, 0.0f, 0.0f)));
}

// The block form of the interpolated allpass gives runSIAP's samples bit for bit, for delays with
// an exact fraction (worked out once), others (step by step), delays at and past the line's ends,
// and lines too long for the shortcut.
TEST(AllpassLineTest, InterpolatedRunMatchesStepByStepBitForBit) {
    const struct {
        int length;
        float delay;
    } cases[] = {{1024, 5.25f}, {1024, 0.0f}, {1024, 7.0f}, {1024, 1023.5f}, {1024, 1024.0f},
                 {1024, 3000.0f}, {1024, 5.1f}, {5000, 5.25f}, {2, 0.75f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        SCOPED_TRACE(c.length);
        auto stepped = allpassLineMakeLine(c.length);
        auto run = allpassLineMakeLine(c.length);
        std::vector<float> x(3000);
        unsigned seed = 11;
        for (float& v : x) {
            // Unsigned arithmetic wraps by definition, so the sequence is the same on every run.
            // Sixteen of its bits are scaled to the range from -1 up to, but not including, 1.
            seed = seed * 1103515245u + 12345u;
            v = static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
        }
        std::vector<float> expected(x.size());
        for (std::size_t n = 0; n < x.size(); ++n) expected[n] = runSIAP(stepped.get(), x[n], c.delay, 0.65f, 0.0f);
        std::size_t start = 0;
        // The block sizes run 1, 4, 13, 40, 121, 364, 392 and on, never above 701, and the last is
        // cut to what remains. Uneven blocks make the state cross block edges at many different
        // places.
        for (int block = 1; start < x.size(); block = block * 3 % 701 + 1) {
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), x.size() - start));
            // The block form overwrites x with its output, which is why the expected samples are
            // worked out before this loop.
            runSIAPRun(run.get(), x.data() + start, n, c.delay, 0.65f);
            start += static_cast<std::size_t>(n);
        }
        ASSERT_EQ(std::memcmp(x.data(), expected.data(), x.size() * sizeof(float)), 0);
        EXPECT_EQ(run->writeIndex, stepped->writeIndex);
        EXPECT_EQ(run->interpolatorState, stepped->interpolatorState);
    }
}
