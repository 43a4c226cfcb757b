/*
 * Checks the filter routines through three coefficient paths: setTPTCutoff for the one-pole modes
 * 0 to 2, setTPTCutoff2 for modes 3 to 6, and tptUpdateCoefficients for a changed rate. A test
 * first sets coefficients, then steps the filter one sample at a time, since the states s1 and s2
 * carry from call to call. Expected values come from the tangent formula, from measured sine
 * levels, or from exact comparison between two routines that must agree.
 */
#include "engine/blocks/TPTRoutines.h"

#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr float kTPTRoutinesRate = 44100.0f;

_tpt1p makeFilter(float cutoff, float sampleRate = kTPTRoutinesRate) {
    _tpt1p f;
    initTPT(&f);
    setTPTCutoff(&f, cutoff, sampleRate);
    return f;
}

// Output/input level of a settled sine through one mode of the filter.
double gainAt(_tpt1p f, int mode, double hz, float sampleRate = kTPTRoutinesRate) {
    // The filter arrives as a copy, so a measurement starts from the caller's states and leaves
    // them untouched for the next frequency.
    const int n = 16384;
    std::vector<float> in(n), out(n);
    for (int i = 0; i < n; ++i) {
        in[i] = static_cast<float>(std::sin(2.0 * M_PI * hz * i / sampleRate));
        out[i] = runTPT2(&f, mode, in[i], sampleRate);
    }
    // The first half is dropped so that the start-up transient does not count. Both levels use the
    // same 8192 samples, so a sine cut mid-period affects numerator and denominator alike.
    const int settled = n / 2;
    return testing_signal::rms(out.data() + settled, n - settled) / testing_signal::rms(in.data() + settled, n - settled);
}

// Takes the filter by reference, so its states carry on from earlier calls, and returns just the
// last output.
float settleOn(_tpt1p& f, int mode, float x, int samples) {
    float y = 0.0f;
    for (int i = 0; i < samples; ++i) y = runTPT2(&f, mode, x, kTPTRoutinesRate);
    return y;
}

}  // namespace

TEST(TPTRoutinesTest, InitSetsTenKilohertzAndFirstOutputIsTheGain) {
    _tpt1p f;
    initTPT(&f);
    EXPECT_EQ(f.g, 0.46342555f);
    EXPECT_EQ(f.cutoff, 10000.0f);
    EXPECT_EQ(f.s1, 0.0f);
    EXPECT_EQ(f.s2, 0.0f);
    // With both states at zero, the first low-pass output for an input of 1 is the gain itself;
    // the next line continues from the state this call leaves.
    EXPECT_EQ(runTPT2(&f, 0, 1.0f, kTPTRoutinesRate), 0.46342555f);
    EXPECT_NEAR(settleOn(f, 0, 1.0f, 200), 1.0f, 1e-6f);
}

TEST(TPTRoutinesTest, GainFollowsThePrewarpedTangent) {
    struct Case { float cutoff, rate; };
    for (const Case c : {Case{20.0f, 44100.0f}, Case{440.0f, 48000.0f}, Case{5000.0f, 44100.0f},
                         Case{15000.0f, 96000.0f}, Case{21000.0f, 44100.0f}}) {
        const _tpt1p f = makeFilter(c.cutoff, c.rate);
        // For 5000 Hz at 44100, g is about 0.372 and the stored gain g / (1 + g) about 0.271.
        const double g = std::tan(M_PI * c.cutoff / c.rate);
        EXPECT_NEAR(f.g, g / (1.0 + g), 2e-6 * (g / (1.0 + g)) + 1e-7) << c.cutoff << " Hz at " << c.rate;
    }
}

TEST(TPTRoutinesTest, ZeroCutoffHoldsTheStateWithoutInfinities) {
    _tpt1p f = makeFilter(0.0f);
    EXPECT_EQ(f.g, 0.0f);
    // One filter runs through the modes in turn without a reset, so a non-finite state left by one
    // mode would show in the next.
    for (int mode = 0; mode <= 6; ++mode) {
        const float y = runTPT2(&f, mode, 1.0f, kTPTRoutinesRate);
        EXPECT_TRUE(std::isfinite(y)) << "mode " << mode;
    }
    _tpt1p s;
    initTPT(&s);
    // At g = 0 the two-pole coefficients reduce to k = 1/Q, about 1.414, and d = 1.
    setTPTCutoff2(&s, 3, 0.0f, 0.707f, kTPTRoutinesRate);
    EXPECT_TRUE(std::isfinite(s.d) && std::isfinite(s.k));
    EXPECT_TRUE(std::isfinite(runTPT2(&s, 3, 1.0f, kTPTRoutinesRate)));
}

TEST(TPTRoutinesTest, CutoffCacheIgnoresRateUntilCoefficientsAreUpdated) {
    _tpt1p f = makeFilter(1000.0f, 44100.0f);
    // A planted state, so that a reset hidden in either call below would be noticed.
    f.s1 = 0.25f;
    const _tpt1p before = f;
    // The same cutoff counts as unchanged even though the rate differs, so a new rate takes effect
    // only through tptUpdateCoefficients.
    setTPTCutoff(&f, 1000.0f, 96000.0f);
    EXPECT_EQ(f.g, before.g);
    EXPECT_EQ(f.s1, 0.25f);

    tptUpdateCoefficients(&f, 96000.0f);
    const _tpt1p fresh = makeFilter(1000.0f, 96000.0f);
    EXPECT_EQ(f.g, fresh.g);
    EXPECT_EQ(f.cutoff, 1000.0f);
    EXPECT_EQ(f.s1, 0.25f);  // states survive a coefficient change
    // The same 1000 Hz is a smaller part of the higher rate: the gain falls from about 0.067 to
    // about 0.032.
    EXPECT_LT(f.g, before.g);
}

TEST(TPTRoutinesTest, OnePoleModesAtDcCutoffAndNyquist) {
    const float fc = 1000.0f;
    const _tpt1p f = makeFilter(fc);
    // the pre-warp puts the -3 dB point exactly at the cutoff
    EXPECT_NEAR(gainAt(f, 0, fc), M_SQRT1_2, 0.01);
    EXPECT_NEAR(gainAt(f, 1, fc), M_SQRT1_2, 0.01);
    EXPECT_LT(gainAt(f, 0, 15000.0), 0.1);
    EXPECT_GT(gainAt(f, 1, 15000.0), 0.99);

    _tpt1p dc = f;
    EXPECT_NEAR(settleOn(dc, 0, 1.0f, 2000), 1.0f, 1e-5f);
    dc = f;
    EXPECT_NEAR(settleOn(dc, 1, 1.0f, 2000), 0.0f, 1e-5f);  // high-pass of a constant decays to 0

    // Nyquist: alternating +1/-1
    _tpt1p lp = f, hp = f;
    float ylp = 0.0f, yhp = 0.0f;
    for (int i = 0; i < 2000; ++i) {
        const float x = (i & 1) ? -1.0f : 1.0f;
        ylp = runTPT2(&lp, 0, x, kTPTRoutinesRate);
        yhp = runTPT2(&hp, 1, x, kTPTRoutinesRate);
    }
    EXPECT_NEAR(ylp, 0.0f, 1e-5f);  // the bilinear map puts a zero at Nyquist
    EXPECT_NEAR(std::fabs(yhp), 1.0f, 1e-5f);
}

TEST(TPTRoutinesTest, AllPassHasUnitMagnitudeAtEveryFrequency) {
    const _tpt1p f = makeFilter(800.0f);
    for (double hz : {50.0, 400.0, 800.0, 3000.0, 12000.0}) EXPECT_NEAR(gainAt(f, 2, hz), 1.0, 0.01) << hz << " Hz";
    // The level ratio cannot show a sign, so a constant input checks that the all-pass passes DC
    // without inverting it.
    _tpt1p dc = f;
    EXPECT_NEAR(settleOn(dc, 2, 1.0f, 2000), 1.0f, 1e-5f);
}

TEST(TPTRoutinesTest, BareStepMatchesLowPassMode) {
    _tpt1p f = makeFilter(2500.0f);
    float state = 0.0f;
    for (int i = 0; i < 500; ++i) {
        // The extra 0.5 on every 37th sample adds jumps to the smooth sine, so agreement is tested
        // on abrupt input too.
        const float x = std::sin(0.05f * i) + ((i % 37) == 0 ? 0.5f : 0.0f);
        ASSERT_EQ(runTPT(&state, x, f.g), runTPT2(&f, 0, x, kTPTRoutinesRate)) << "sample " << i;
        ASSERT_EQ(state, f.s1);
    }
}

TEST(TPTRoutinesTest, StateVariableModes) {
    const float fc = 2000.0f, Q = 2.0f;
    _tpt1p f;
    initTPT(&f);
    setTPTCutoff2(&f, 3, fc, Q, kTPTRoutinesRate);
    const double g = std::tan(M_PI * fc / kTPTRoutinesRate);
    EXPECT_NEAR(f.g, g, 1e-5 * g);  // raw g, not g / (1 + g)
    EXPECT_NEAR(f.k, 1.0 / Q + g, 1e-5);
    // With Q = 2 and g about 0.1434, k is about 0.643 and d about 0.916.
    EXPECT_NEAR(f.d, 1.0 / (1.0 + g / Q + g * g), 1e-5);

    EXPECT_NEAR(gainAt(f, 3, 50.0), 1.0, 0.01);   // low-pass passes the bass
    EXPECT_LT(gainAt(f, 4, 50.0), 0.01);           // high-pass removes it
    EXPECT_NEAR(gainAt(f, 5, fc), Q, 0.05 * Q);    // band-pass peaks at Q
    EXPECT_LT(gainAt(f, 6, fc), 0.02);             // notch
    EXPECT_NEAR(gainAt(f, 6, 100.0), 1.0, 0.01);

    // modes 0 to 2 are setTPTCutoff, cached
    _tpt1p one;
    initTPT(&one);
    setTPTCutoff2(&one, 1, fc, Q, kTPTRoutinesRate);
    EXPECT_EQ(one.g, makeFilter(fc).g);
}

TEST(TPTRoutinesTest, UnknownModeReturnsZeroAndStillAdvancesStates) {
    _tpt1p f;
    initTPT(&f);
    setTPTCutoff2(&f, 4, 1000.0f, 0.7f, kTPTRoutinesRate);
    for (int mode : {7, -1, 100}) {
        // Each mode starts from a fresh copy with zero states, so a nonzero s1 and s2 must come
        // from this one call.
        _tpt1p r = f;
        EXPECT_EQ(runTPT2(&r, mode, 1.0f, kTPTRoutinesRate), 0.0f);
        EXPECT_NE(r.s1, 0.0f) << mode;
        EXPECT_NE(r.s2, 0.0f) << mode;
    }
}

TEST(TPTRoutinesTest, RunningAllocatesNothing) {
    _tpt1p f = makeFilter(1234.0f);
    float state = 0.0f;
    testing_alloc::AllocationScope scope;
    float acc = 0.0f;
    for (int i = 0; i < 4096; ++i) {
        // The cutoff steps through 1000 to 1007 Hz, so it differs from the last one on each pass
        // and the cache cannot skip the coefficient update.
        setTPTCutoff(&f, 1000.0f + (i & 7), kTPTRoutinesRate);
        acc += runTPT2(&f, i % 7, 0.5f, kTPTRoutinesRate) + runTPT(&state, 0.5f, 0.3f);
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(std::isfinite(acc));
}
