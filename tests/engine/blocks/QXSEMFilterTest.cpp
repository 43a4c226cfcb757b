/*
 * Checks a stereo resonant filter by running synthetic signals through it and comparing levels,
 * states or coefficients with values worked out here. Tests set the public control fields, then
 * either recompute the coefficients directly or call runFilter, which refreshes them when a
 * control has changed. Each test builds its own filter, so states left by one cannot reach
 * another. Frequency response is judged from the steady part of sine tones, and the closing test
 * replays the recursion step by step as a reference.
 */
#include "engine/blocks/QXSEMFilter.h"

#include "engine/core/QXDSPModMatrix.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kSEMFilterPi = 3.14159265358979323846;
constexpr float kSEMFilterRate = 44100.0f;

// The default amplitude of 0.1 keeps the filter's tanh almost linear (tanh 0.1 is about 0.0997),
// so measured levels reflect the frequency response rather than saturation.
std::vector<float> semFilterSine(double hz, int n, float amplitude = 0.1f) {
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = amplitude * static_cast<float>(std::sin(2.0 * kSEMFilterPi * hz * i / kSEMFilterRate));
    return x;
}

// Only the second half is measured, which leaves out the start-up transient of a filter that
// begins with empty states.
double levelOf(const std::vector<float>& y) { return testing_signal::rms(y.data() + y.size() / 2, y.size() / 2); }

TEST(QXSEMFilterTest, ControlMapsToTheCutoffRangeAndResonanceToQ) {
    int counter = 0;
    QXSEMFilter f(kSEMFilterRate, &counter);
    struct Case {
        float cutoff, resonance;
        double hz, q;
    };
    // fHz = c · (rate/2 − 20) + 10 with c held to 0.00001 .. 0.99999
    for (const Case k : {Case{20000.0f * 2.0f, 0.0f, 0.99999 * 22030.0 + 10.0, 0.5},
                         Case{0.0f, 1.0f, 0.001 * 22030.0 + 10.0, 25.5}, Case{10000.0f, 2.0f, 0.475 * 22030.0 + 10.0, 25.5},
                         Case{10000.0f, -1.0f, 0.475 * 22030.0 + 10.0, 0.5}}) {
        SCOPED_TRACE(k.cutoff);
        f.filterCutoff = k.cutoff;
        f.filterResonance = k.resonance;
        f._updateCoefficients(0);
        // The tolerance is relative because the tangent runs from a few thousandths at the lowest
        // case to a very large value just under the Nyquist frequency.
        EXPECT_NEAR(f.g, std::tan(kSEMFilterPi * k.hz / kSEMFilterRate), 1e-3 * std::tan(kSEMFilterPi * k.hz / kSEMFilterRate));
        EXPECT_NEAR(f.R, 1.0 / (2.0 * k.q), 1e-9);
        EXPECT_NEAR(f.k, 2.0 * f.R + f.g, 1e-12);
        EXPECT_NEAR(f.d, 1.0 / (f.g * f.g + 2.0 * f.R * f.g + 1.0), 1e-12);
    }
}

// The low-pass's -6 dB frequency, found on sines a semitone apart and interpolated in dB.
double semMinusSixDb(float rate, float cutoff) {
    int counter = 0;
    QXSEMFilter f(rate, &counter);
    f.filterCutoff = cutoff;
    const int n = static_cast<int>(0.1f * rate);
    double previousHz = 0.0, previousDb = 0.0;
    for (double hz = 200.0; hz < 10000.0; hz *= 1.0594630943592953) {
        std::vector<float> x(static_cast<std::size_t>(n)), y(x.size());
        for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = 0.1f * static_cast<float>(std::sin(2.0 * kSEMFilterPi * hz * i / rate));
        // Clearing the states stops the ringing of the previous tone from leaking into this
        // measurement.
        f.clearStates();
        f.runFilter(x.data(), nullptr, y.data(), nullptr, n);
        const double db = 20.0 * std::log10(levelOf(y) / levelOf(x));
        // Interpolates on a logarithmic frequency axis: with -5.5 dB at the previous tone and -6.5
        // dB here the exponent is 0.5, the geometric mean of the two. The previousHz check covers
        // the first tone, which has no neighbour below it.
        if (db <= -6.0 && previousHz > 0.0) return previousHz * std::pow(hz / previousHz, (previousDb + 6.0) / (previousDb - db));
        previousHz = hz;
        previousDb = db;
    }
    // Zero means that no crossing was found during the sweep.
    return 0.0;
}

TEST(QXSEMFilterTest, CutoffHoldsItsFrequencyAtEveryRate) {
    for (float cutoff : {1000.0f, 4000.0f}) {
        SCOPED_TRACE(cutoff);
        const double reference = semMinusSixDb(44100.0f, cutoff);
        // Without this check, a sweep that never crosses -6 dB would return 0 at each rate and the
        // comparisons below would pass.
        EXPECT_GT(reference, 0.0);
        for (float rate : {48000.0f, 96000.0f}) EXPECT_NEAR(semMinusSixDb(rate, cutoff), reference, 0.02 * reference) << rate;
    }
    // below 44.1 kHz the top of the sweep stays under the Nyquist frequency
    int counter = 0;
    QXSEMFilter low(22050.0f, &counter);
    low.filterCutoff = 20000.0f;
    low._updateCoefficients(0);
    // At 44.1 kHz this control gives 0.95 · 22030 + 10, about 20938 Hz. Used unchanged at a rate
    // of 22050 it would lie above the 11025 Hz Nyquist frequency, where the tangent turns
    // negative, hence the sign check.
    EXPECT_TRUE(std::isfinite(low.g) && low.g > 0.0);
}

TEST(QXSEMFilterTest, TangentIsComputedOnlyWhenAControlChanges) {
    int counter = 0;
    QXSEMFilter f(kSEMFilterRate, &counter);
    std::vector<float> x = semFilterSine(440.0, 512), y(512);
    f.runFilter(x.data(), nullptr, y.data(), nullptr, 512);
    const double g = f.g;
    f.g = -1.0;  // marker: stays unless the coefficients are recomputed
    f.runFilter(x.data(), nullptr, y.data(), nullptr, 512);
    EXPECT_EQ(f.g, -1.0);
    f.filterResonance = 0.5f;
    f.runFilter(x.data(), nullptr, y.data(), nullptr, 512);
    // Exact equality is possible because the cutoff did not change: recomputing for the new
    // resonance must give the same tangent again.
    EXPECT_EQ(f.g, g);
}

TEST(QXSEMFilterTest, ModeMorphsFromLowToHighToBandPass) {
    const double cutoff = 1000.0;
    // Inverts the control mapping so that the filter lands on 1000 Hz: 990 / 22030 / 0.95 · 20000
    // is about 946.
    const float value = static_cast<float>((cutoff - 10.0) / (kSEMFilterRate / 2.0 - 20.0) / 0.95 * 20000.0);
    auto response = [&](float mode, double hz) {
        int counter = 0;
        QXSEMFilter f(kSEMFilterRate, &counter);
        f.filterCutoff = value;
        f.filterMode = mode;
        std::vector<float> x = semFilterSine(hz, 16384), y(16384);
        f.runFilter(x.data(), nullptr, y.data(), nullptr, 16384);
        return levelOf(y) / levelOf(x);
    };
    // low-pass
    EXPECT_NEAR(response(0.0f, 100.0), 1.0, 0.05);
    EXPECT_LT(response(0.0f, 10000.0), 0.02);
    // high-pass
    EXPECT_NEAR(response(1.0f, 10000.0), 1.0, 0.05);
    EXPECT_LT(response(1.0f, 100.0), 0.02);
    // band-pass: Q 0.5 peaks at the cutoff
    EXPECT_GT(response(2.0f, 1000.0), 3.0 * response(2.0f, 100.0));
    EXPECT_GT(response(2.0f, 1000.0), 3.0 * response(2.0f, 10000.0));
}

TEST(QXSEMFilterTest, InBetweenModesCrossfadeTheNeighbouringResponses) {
    auto run = [](float mode) {
        int counter = 0;
        QXSEMFilter f(kSEMFilterRate, &counter);
        f.filterCutoff = 2000.0f;
        f.filterResonance = 0.3f;
        f.filterMode = mode;
        std::vector<float> x = semFilterSine(700.0, 2048, 0.8f), y(2048);
        f.runFilter(x.data(), nullptr, y.data(), nullptr, 2048);
        return y;
    };
    const std::vector<float> lp = run(0.0f), hp = run(1.0f), bp = run(2.0f), a = run(0.5f), b = run(1.5f);
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The sum matches sample by sample, even with the tanh driven by a 0.8 input, only if the
        // mode blends the outputs and leaves the recursion untouched.
        EXPECT_NEAR(a[i], 0.5f * lp[i] + 0.5f * hp[i], 1e-5f);
        EXPECT_NEAR(b[i], 0.5f * hp[i] + 0.5f * bp[i], 1e-5f);
    }
}

TEST(QXSEMFilterTest, ChannelsKeepTheirOwnStateAndResetClearsOnlyTheLeft) {
    int counter = 0;
    QXSEMFilter f(kSEMFilterRate, &counter);
    std::vector<float> x = semFilterSine(440.0, 256), yl(256), yr(256);
    f.runFilter(x.data(), x.data(), yl.data(), yr.data(), 256);
    // With shared state, the right channel would start from what the left had left behind, and the
    // outputs would differ.
    EXPECT_EQ(yl, yr);
    f.reset();
    EXPECT_EQ(f.s1L, 0.0f);
    EXPECT_EQ(f.s2L, 0.0f);
    EXPECT_NE(f.s1R, 0.0f);
    // no right input: the right channel filters silence; no right output: nothing stored
    f.runFilter(x.data(), nullptr, yl.data(), nullptr, 256);
    f.runFilter(x.data(), x.data(), yl.data(), yr.data(), -1);
}

TEST(QXSEMFilterTest, OutputStaysFiniteAtTheExtremesWithModulation) {
    QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
    int counter = 0;
    QXSEMFilter f(kSEMFilterRate, &counter);
    f.setModMatrix(&matrix);
    // Must not exceed the length of a destination buffer, since the loop below writes n values
    // into each.
    const int n = 4096;
    std::vector<float> in(n), l(n), r(n);
    for (int i = 0; i < n; ++i) in[i] = (i % 40 < 20) ? 3.0f : -3.0f;
    for (int i = 0; i < n; ++i) {
        matrix.destinationBuffers[static_cast<std::size_t>(f.filterCutoff.address)][i] = static_cast<float>(2.0 * std::sin(i * 0.01));
        matrix.destinationBuffers[static_cast<std::size_t>(f.filterResonance.address)][i] = static_cast<float>(5.0 * std::sin(i * 0.002));
        matrix.destinationBuffers[static_cast<std::size_t>(f.filterMode.address)][i] = static_cast<float>(std::sin(i * 0.005));
    }
    for (const float cutoff : {0.0f, 20000.0f, 1e9f})
        for (const float mode : {0.0f, 1.0f, 2.0f}) {
            f.filterCutoff = cutoff;
            f.filterMode = mode;
            f.filterResonance = 1.0f;
            // States carry over between blocks and combinations, so a value that blows up in the
            // recursion still shows when the last block is checked.
            for (int b = 0; b < 4; ++b) f.runFilter(in.data(), in.data(), l.data(), r.data(), n);
            EXPECT_TRUE(testing_signal::allFinite(l) && testing_signal::allFinite(r)) << cutoff << " " << mode;
        }
}

}  // namespace

// Driven hard into its resonance (the tanh well past its linear part), the filter's fast tanh keeps
// its output within -100 dB of the same steps taken with the library's tanh in double precision.
TEST(QXSEMFilterTest, FastTanhStaysWithinAHundredDecibelsOfTheLibrary) {
    int counter = 0;
    QXSEMFilter f(kSEMFilterRate, &counter);
    f.filterCutoff = 4000.0f;
    f.filterResonance = 0.8f;
    f.filterMode = 0.0f;
    const int n = 22050;
    std::vector<float> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n)), want(x.size());
    // The integer phase steps by 110 modulo 441, so the input repeats exactly every 441 samples
    // and spans -1 to about 0.998.
    for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = 2.0f * static_cast<float>((i * 110) % 441) / 441.0f - 1.0f;
    f.runFilter(x.data(), nullptr, y.data(), nullptr, n);
    // Read after runFilter, which has computed them for the controls set above.
    const float g = static_cast<float>(f.gStep), d = static_cast<float>(f.d), k = static_cast<float>(f.k);
    float s1 = 0.0f, s2 = 0.0f;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Solves the feedback loop without a delay: putting bp = g · hp + s1 and lp = g · bp + s2
        // into hp = x - 2R · bp - lp gives this form, with k = 2R + g and d = 1 / (g² + 2Rg + 1).
        // The tanh is left out of that solution and applied to bp afterwards.
        const float hp = d * (x[i] - k * s1 - s2);
        const float bp = static_cast<float>(std::tanh(static_cast<double>(g * hp + s1)));
        const float lp = g * bp + s2;
        // Both states are updated from the saturated bp, so the tanh also limits what is fed back.
        s1 = g * hp + bp;
        s2 = g * bp + lp;
        want[i] = lp;
    }
    std::vector<float> error(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) error[i] = y[i] - want[i];
    const double level = testing_signal::rms(want.data(), want.size());
    // Stops the test on a nearly silent reference, which would make the ratio below meaningless.
    ASSERT_GT(level, 0.1);
    // The added 1e-30 keeps the logarithm finite when the error is exactly zero, giving -600 dB.
    // The limit of -100 dB is an error ratio of 0.00001.
    EXPECT_LT(20.0 * std::log10(testing_signal::rms(error.data(), error.size()) / level + 1e-30), -100.0);
}
