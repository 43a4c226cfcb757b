/*
 * Drives the delay line through its step, increment and read functions and holds the outputs or
 * the line's fields against values worked out from the input. A helper makes lines in the linear
 * or the saturating form; the parameterised tests feed both forms the same signal, and the others
 * set up single cases. Where the sample rate is 1, the delays in the calls read directly as
 * samples. The expected values rest on fresh lines holding zeros and on a step reading its delayed
 * value before it overwrites the write slot.
 */
#include "engine/effects/UniCombLine.h"
#include "platform/dsp/FastMath.h"

#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using UniCombLineLinePtr = std::unique_ptr<UniCombLine, decltype(&deleteUniComb)>;

// The returned pointer owns the line and frees it with deleteUniComb. If no line was made it is
// null, which the callers that assert on it report before using it.
UniCombLineLinePtr uniCombLineMakeLine(int length, bool linear) {
    UniCombLine* raw = nullptr;
    initUniComb(&raw, length);
    // Has to follow the init, which leaves the line in the saturating form.
    if (raw != nullptr) raw->linear = linear ? 1 : 0;
    return UniCombLineLinePtr(raw, &deleteUniComb);
}

// Deterministic test signal with no zeros and no repeats over a few lines' lengths.
float uniCombLineSignalAt(int n) { return 0.5f * std::sin(0.37f * static_cast<float>(n)) + 0.01f * static_cast<float>(n % 7) + 0.1f; }

// With sample rate 1 the delay in seconds is the delay in samples, exactly.
constexpr float kUniCombLineUnitRate = 1.0f;

struct DelayCase {
    int length;
    int delay;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DelayCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const DelayCase& c, std::ostream* os) { *os << "length " << c.length << " delay " << c.delay; }

class UniCombPureDelay : public ::testing::TestWithParam<DelayCase> {};

}  // namespace

TEST_P(UniCombPureDelay, LinearFormReturnsTheInputExactlyDelaySamplesLater) {
    const auto [length, k] = GetParam();
    auto line = uniCombLineMakeLine(length, true);
    ASSERT_NE(line, nullptr);
    // More than three times round the line, so wrapped reads and writes are covered: 53 steps for
    // a length of 16.
    for (int n = 0; n < 3 * length + 5; ++n) {
        const float y = runUniComb(line.get(), uniCombLineSignalAt(n), static_cast<float>(k), 0.0f, 0.0f, 1.0f, kUniCombLineUnitRate);
        // Whole delays leave no fraction to interpolate, so exact equality holds. The first k
        // steps read the zeros of a fresh line.
        const float expected = n >= k ? uniCombLineSignalAt(n - k) : 0.0f;
        ASSERT_EQ(y, expected) << "step " << n;
    }
}

TEST_P(UniCombPureDelay, SaturatingFormStoresScaledInputAndReturnsItsTanh) {
    const auto [length, k] = GetParam();
    auto line = uniCombLineMakeLine(length, false);
    ASSERT_NE(line, nullptr);
    for (int n = 0; n < 3 * length + 5; ++n) {
        // Taken before the step, because the step moves writeIndex on to the next slot.
        const int slot = line->writeIndex;
        const float x = uniCombLineSignalAt(n);
        const float y = runUniComb(line.get(), x, static_cast<float>(k), 0.0f, 0.0f, 1.0f, kUniCombLineUnitRate);
        // 0.95 is a double here, and the product is rounded to float once. A product formed in
        // float could differ in the last bit and fail the exact comparison.
        ASSERT_EQ(line->buffer[slot], static_cast<float>(0.95 * x)) << "step " << n;
        const float stored = n >= k ? static_cast<float>(0.95 * uniCombLineSignalAt(n - k)) : 0.0f;
        ASSERT_EQ(y, plat::tanhFloat(stored)) << "step " << n;
    }
}

// A delay of 16 in a line of 16 reads the very slot that the step is about to overwrite, so it
// fails if the write comes first.
INSTANTIATE_TEST_SUITE_P(Lengths, UniCombPureDelay,
                         ::testing::Values(DelayCase{16, 1}, DelayCase{16, 7}, DelayCase{16, 15}, DelayCase{16, 16},
                                           DelayCase{1000, 313}, DelayCase{2, 1}),
                         [](const ::testing::TestParamInfo<DelayCase>& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, and they must be unique: length 16 with delay 7 becomes
                             // L16k7.
                             return "L" + std::to_string(info.param.length) + "k" + std::to_string(info.param.delay);
                         });

TEST(UniCombLineTest, ImpulseThroughSaturatingLineComesBackAsTanhOfPointNineFive) {
    auto line = uniCombLineMakeLine(48000, false);
    const float sr = 48000.0f;
    const int k = 480;
    float out = 0.0f;
    // The loop includes step k, so out ends as the output of step 480, when the impulse from step
    // 0 returns.
    for (int n = 0; n <= k; ++n) out = runUniComb(line.get(), n == 0 ? 1.0f : 0.0f, k / sr, 0.0f, 0.0f, 1.0f, sr);
    EXPECT_NEAR(out, 0.740, 1e-3);
    EXPECT_NEAR(out, tanhf(0.95f), 1e-4);
}

TEST(UniCombLineTest, InitStartsSaturatingAndZeroed) {
    UniCombLine* raw = nullptr;
    initUniComb(&raw, 32);
    // The only fatal check, made before there is a line to free; the later ones are EXPECT so that
    // deleteUniComb is reached even when one fails.
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->length, 32);
    EXPECT_EQ(raw->writeIndex, 0);
    EXPECT_EQ(raw->writePosition, 0.0f);
    EXPECT_EQ(raw->linear, 0);
    EXPECT_TRUE(testing_signal::allZero(raw->buffer, 32));
    deleteUniComb(raw);
}

TEST(UniCombLineTest, FeedbackRecirculatesEveryDelayPeriod) {
    auto line = uniCombLineMakeLine(64, true);
    const int k = 10;
    const float fb = 0.5f;
    std::vector<float> out;
    for (int n = 0; n < 5 * k + 1; ++n)
        out.push_back(runUniComb(line.get(), n == 0 ? 1.0f : 0.0f, static_cast<float>(k), 0.0f, fb, 1.0f, kUniCombLineUnitRate));
    // The first return is the plain impulse, since the feedback scales only what goes round again:
    // steps 10, 20, 30, 40 and 50 give 1, 0.5, 0.25, 0.125 and 0.0625.
    for (int m = 1; m <= 5; ++m) EXPECT_FLOAT_EQ(out[m * k], std::pow(fb, m - 1)) << "echo " << m;
    EXPECT_EQ(out[k + 3], 0.0f);
}

TEST(UniCombLineTest, NeighbourOfSecondToLastEntryIsEntryZero) {
    const int L = 8;
    auto line = uniCombLineMakeLine(L, true);
    line->buffer[L - 3] = 2.0f;
    line->buffer[L - 2] = 1.0f;
    // A value that gives itself away: as the partner of entry L - 2 it would yield 1 + 0.5 * (5 -
    // 1) = 3, where entry 0 yields -1.
    line->buffer[L - 1] = 5.0f;
    line->buffer[0] = -3.0f;
    // write index 0: a delay of 1.5 reads at L - 1.5, between entries L - 2 and L - 1
    EXPECT_FLOAT_EQ(uniCombGetSampleWithDelay(line.get(), 1.5f), 1.0f + 0.5f * (-3.0f - 1.0f));
    // one entry earlier the partner is the next entry, as usual
    EXPECT_FLOAT_EQ(uniCombGetSampleWithDelay(line.get(), 2.5f), 2.0f + 0.5f * (1.0f - 2.0f));
    // the comb step interpolates the same way
    EXPECT_FLOAT_EQ(runUniComb(line.get(), 0.0f, 1.5f, 0.0f, 0.0f, 1.0f, kUniCombLineUnitRate), -1.0f);
}

TEST(UniCombLineTest, TimeDelayQueryReadsWholeSamplesWithoutInterpolation) {
    auto line = uniCombLineMakeLine(16, true);
    // Twenty writes into 16 slots: entries 0 to 3 end up with 16 to 19, and entries 4 to 15 keep 4
    // to 15.
    for (int n = 0; n < 20; ++n) runUniComb(line.get(), static_cast<float>(n), 1.0f, 0.0f, 0.0f, 1.0f, kUniCombLineUnitRate);
    // write index is 4; the last written value (19) sits one behind it
    ASSERT_EQ(line->writeIndex, 4);
    EXPECT_EQ(uniCombGetSampleWithTimeDelay(line.get(), 1.0f, kUniCombLineUnitRate), 19.0f);
    // 3.9 counts as 3 whole samples, which is entry 1 with the value 17.
    EXPECT_EQ(uniCombGetSampleWithTimeDelay(line.get(), 3.9f, kUniCombLineUnitRate), 17.0f);
    // 4 - 6 is -2, which wraps to entry 14.
    EXPECT_EQ(uniCombGetSampleWithTimeDelay(line.get(), 6.0f, kUniCombLineUnitRate), 14.0f);  // wraps below entry 0
    EXPECT_FLOAT_EQ(uniCombGetSampleWithDelay(line.get(), 1.5f), 18.5f);
}

TEST(UniCombLineTest, ResetClearsTheLineButKeepsTheForm) {
    auto line = uniCombLineMakeLine(16, true);
    for (int n = 0; n < 9; ++n) runUniComb(line.get(), 1.0f, 3.0f, 0.0f, 0.0f, 1.0f, kUniCombLineUnitRate);
    resetUniComb(line.get());
    EXPECT_EQ(line->linear, 1);
    EXPECT_EQ(line->writeIndex, 0);
    EXPECT_EQ(line->writePosition, 0.0f);
    EXPECT_TRUE(testing_signal::allZero(line->buffer, 16));
    // still linear: an impulse comes back unscaled
    runUniComb(line.get(), 1.0f, 3.0f, 0.0f, 0.0f, 1.0f, kUniCombLineUnitRate);
    runUniComb(line.get(), 0.0f, 3.0f, 0.0f, 0.0f, 1.0f, kUniCombLineUnitRate);
    runUniComb(line.get(), 0.0f, 3.0f, 0.0f, 0.0f, 1.0f, kUniCombLineUnitRate);
    // The fourth call is three steps after the impulse. The saturating form would return
    // tanh(0.95), about 0.74, instead of 1.
    EXPECT_EQ(runUniComb(line.get(), 0.0f, 3.0f, 0.0f, 0.0f, 1.0f, kUniCombLineUnitRate), 1.0f);
}

TEST(UniCombLineTest, DelaysOutsideTheLineStayInBoundsAndActAsTheNearestEnd) {
    const int L = 32;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float delay;
        float actsAs;
    };
    // Past the end, infinity included, a delay acts as the full length; below zero it acts as 0,
    // and so does NaN.
    const Case cases[] = {{L + 0.5f, L}, {10.0f * L, L}, {1e30f, L}, {inf, L},
                          {-0.5f, 0.0f}, {-1e30f, 0.0f}, {-inf, 0.0f}, {nan, 0.0f}};
    for (const bool linear : {true, false}) {
        for (const Case& c : cases) {
            auto bad = uniCombLineMakeLine(L, linear);
            auto ref = uniCombLineMakeLine(L, linear);
            for (int n = 0; n < 4 * L; ++n) {
                const float x = uniCombLineSignalAt(n);
                // Feedback of 0.5 writes the delayed value back into the line, so one wrong read
                // would also show in later steps.
                const float y = runUniComb(bad.get(), x, c.delay, 0.2f, 0.5f, 1.0f, kUniCombLineUnitRate);
                const float yRef = runUniComb(ref.get(), x, c.actsAs, 0.2f, 0.5f, 1.0f, kUniCombLineUnitRate);
                // Checked apart from the equality, which two equal infinities would pass.
                ASSERT_TRUE(std::isfinite(y));
                ASSERT_EQ(y, yRef) << "delay " << c.delay << " step " << n;
                // The read functions limit the delay too, and are compared after each step so that
                // the write index takes all its positions.
                ASSERT_EQ(uniCombGetSampleWithDelay(bad.get(), c.delay), uniCombGetSampleWithDelay(ref.get(), c.actsAs));
                ASSERT_EQ(uniCombGetSampleWithTimeDelay(bad.get(), c.delay, kUniCombLineUnitRate),
                          uniCombGetSampleWithTimeDelay(ref.get(), c.actsAs, kUniCombLineUnitRate));
            }
        }
    }
}

TEST(UniCombLineTest, ModulatedTimeAtRealRatesStaysFinite) {
    // a 0.5 s line driven by a time swept far past its end, as modulation and slow tempos can
    const float sr = 48000.0f;
    auto line = uniCombLineMakeLine(static_cast<int>(0.5f * sr), false);
    std::vector<float> out(4 * 48000);
    for (std::size_t n = 0; n < out.size(); ++n) {
        // Runs from -0.2 s to 0.8 s, so it also goes below zero; at 48000 Hz that is -9600 to
        // 38400 samples against a line of 24000.
        const float t = 0.3f + 0.5f * std::sin(static_cast<float>(n) * 1e-4f);
        out[n] = runUniComb(line.get(), uniCombLineSignalAt(static_cast<int>(n)), t, 0.0f, 0.9f, 1.0f, sr);
    }
    EXPECT_TRUE(testing_signal::allFinite(out));
    // Silence would pass the finite check, so the output must also carry some level.
    EXPECT_GT(testing_signal::rms(out), 0.01);
}

TEST(UniCombLineTest, IncrementsThatWouldLeaveTheLineRestartTheWriteSlot) {
    const int L = 10;
    // 2.5 lands exactly on 10, the length, at its fourth step, which tests that the upper bound is
    // exclusive. The others overshoot, go below zero or are no number.
    for (const float increment : {2.5f, 7.0f, -1.0f, 1e9f, std::numeric_limits<float>::quiet_NaN()}) {
        auto line = uniCombLineMakeLine(L, true);
        for (int n = 0; n < 5 * L; ++n) {
            runUniCombWithIncrement(line.get(), 1.0f, 3.0f, 0.0f, 0.5f, 1.0f, increment, kUniCombLineUnitRate);
            // This also fails for a NaN position, since a comparison with NaN is false.
            ASSERT_GE(line->writePosition, 0.0f) << increment;
            ASSERT_LT(line->writePosition, static_cast<float>(L)) << increment;
        }
    }
}

TEST(UniCombLineTest, FractionalIncrementKeepsWritingInsideTheLine) {
    // increment 0.5 writes every slot twice before moving on; reads follow the integer position
    auto line = uniCombLineMakeLine(8, true);
    std::vector<float> out;
    for (int n = 0; n < 40; ++n)
        out.push_back(runUniCombWithIncrement(line.get(), 1.0f, 2.0f, 0.0f, 0.0f, 1.0f, 0.5f, kUniCombLineUnitRate));
    EXPECT_TRUE(testing_signal::allFinite(out));
    // 40 steps of 0.5 cover 20 slots, so the 8 entries have all been set to 1 well before the last
    // read.
    EXPECT_EQ(out.back(), 1.0f);
}

TEST(UniCombLineTest, EmptyOrNegativeLengthGetsAOneSampleLine) {
    for (const int length : {0, -5}) {
        auto line = uniCombLineMakeLine(length, true);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->length, 1);
        // With a single entry, the delays of 0.5 and 3 used here can only read entry 0.
        for (int n = 0; n < 4; ++n) {
            EXPECT_TRUE(std::isfinite(runUniComb(line.get(), 1.0f, 0.5f, 0.0f, 0.5f, 1.0f, kUniCombLineUnitRate)));
            EXPECT_TRUE(std::isfinite(uniCombGetSampleWithDelay(line.get(), 3.0f)));
        }
    }
}

TEST(UniCombLineTest, DelayJustPastTheWriteIndexReadsInsideTheLine) {
    // 3 - 3.0000002 is a position just below 0; in single precision the wrap rounds it up to
    // the length itself, which must read as entry 0
    auto line = uniCombLineMakeLine(48000, true);
    for (int n = 0; n < 3; ++n) runUniComb(line.get(), 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, kUniCombLineUnitRate);
    // The three steps left 1 in entries 0 to 2 and zeros beyond, so after this 0.25 can come only
    // from entry 0.
    line->buffer[0] = 0.25f;
    EXPECT_EQ(uniCombGetSampleWithDelay(line.get(), std::nextafter(3.0f, 4.0f)), 0.25f);
}
