/*
 * Measures a two-pole low-pass filter from outside: sines give its gain at chosen frequencies, and
 * a square wave drives it with extreme settings. Cutoff is set as a coefficient, not in hertz, so
 * the tests convert frequencies with coefficientForFrequency first.
 */
#include "engine/blocks/QXStateVariableFilter.h"

#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kStateVariableFilterPi = 3.14159265358979323846;
constexpr float kStateVariableFilterRate = 44100.0f;

// Returns output level over input level for a sine. Only the second half of the run is measured,
// so the filter's start-up does not count, and a null right input must give the same output on
// both sides.
double response(QXStateVariableFilter& f, double hz) {
    const int n = 16384;
    std::vector<float> x(n), l(n), r(n);
    for (int i = 0; i < n; ++i) x[i] = 0.1f * static_cast<float>(std::sin(2.0 * kStateVariableFilterPi * hz * i / kStateVariableFilterRate));
    f.runFilter(x.data(), nullptr, l.data(), r.data(), n);
    EXPECT_EQ(l, r);
    return testing_signal::rms(l.data() + n / 2, n / 2) / testing_signal::rms(x.data() + n / 2, n / 2);
}

TEST(QXStateVariableFilterTest, CutoffCoefficientAndResonanceShapeTheLowPass) {
    int counter = 0;
    QXStateVariableFilter f(kStateVariableFilterRate, &counter);
    EXPECT_EQ(counter, 3);
    // The default cutoff is 220 Hz, a coefficient of about 0.0313.
    EXPECT_FLOAT_EQ(f.filterCutoff.value, static_cast<float>(2.0 * std::sin(kStateVariableFilterPi * 220.0 / kStateVariableFilterRate)));
    f.filterCutoff = QXStateVariableFilter::coefficientForFrequency(1000.0f, kStateVariableFilterRate);
    f.filterResonance = 0.0f;  // q = 1: scale 1, gentle knee
    EXPECT_NEAR(response(f, 100.0), 1.0, 0.05);
    // 8000 Hz is three octaves up, so about 36 dB down, or 0.016.
    EXPECT_LT(response(f, 8000.0), 0.03);  // 12 dB per octave above the cutoff

    QXStateVariableFilter resonant(kStateVariableFilterRate, &counter);
    resonant.filterCutoff = QXStateVariableFilter::coefficientForFrequency(1000.0f, kStateVariableFilterRate);
    resonant.filterResonance = 1.0f;  // q = sqrt(1 − 2·atan(10)/π) ≈ 0.252
    EXPECT_GT(response(resonant, 1000.0), 2.0 * response(resonant, 300.0));
}

TEST(QXStateVariableFilterTest, OutputStaysFiniteForAnyCoefficientAndResonance) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const int n = 8192;
    std::vector<float> x(n), l(n), r(n);
    for (int i = 0; i < n; ++i) x[i] = (i % 30 < 15) ? 1.0f : -1.0f;
    // 220 and 20000 look like frequencies but are used as coefficients here, far above the 2 that
    // the sine formula can reach.
    for (const float cutoff : {0.0f, 1.0f, 1.9f, 220.0f, 20000.0f, -3.0f, nan})
        for (const float resonance : {0.0f, 1.0f, 50.0f, -2.0f, nan}) {
            int counter = 0;
            QXStateVariableFilter f(kStateVariableFilterRate, &counter);
            f.filterCutoff = cutoff;
            f.filterResonance = resonance;
            // State carries over between calls, so eight blocks give a slow blow-up time to show.
            for (int b = 0; b < 8; ++b) f.runFilter(x.data(), nullptr, l.data(), r.data(), n);
            EXPECT_TRUE(testing_signal::allFinite(l)) << cutoff << " " << resonance;
            EXPECT_LT(testing_signal::peak(l), 1e3f) << cutoff << " " << resonance;
        }
}

}  // namespace
