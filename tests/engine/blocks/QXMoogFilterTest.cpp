/*
 * Checks a four-pole resonant filter from two sides: the coefficients it derives from its
 * settings, and the sound it makes. The coefficient tests set parameters, call _updateCoefficients
 * directly and read the results back. The others run whole signals through runFilter and compare
 * levels, spectra or samples with closed formulas or with a reference ladder computed in the test.
 * A filter keeps its state from one runFilter call to the next, so the level measurements discard
 * the first half of their output.
 */
#include "engine/blocks/QXMoogFilter.h"

#include "engine/core/QXDSPModMatrix.h"
#include "platform/dsp/VectorOps.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kMoogFilterPi = 3.14159265358979323846;
constexpr float kMoogFilterRate = 44100.0f;

// Level in dB of a small sine at hz after the filter, measured once it settled.
double moogFilterGainDb(QXMoogFilter& f, double hz, float amplitude = 0.01f) {
    // The small default amplitude keeps the tanh in the ladder close to linear, so the result can
    // be compared with a linear formula. The first 8192 frames also let whatever an earlier call
    // left in the filter die away.
    const int n = 16384;
    std::vector<float> in(n), out(n);
    for (int i = 0; i < n; ++i) in[i] = amplitude * static_cast<float>(std::sin(2.0 * kMoogFilterPi * hz * i / kMoogFilterRate));
    f.runFilter(in.data(), nullptr, out.data(), nullptr, n);
    const double level = testing_signal::rms(out.data() + n / 2, n / 2);
    return 20.0 * std::log10(level / (amplitude / std::sqrt(2.0)));
}

// A cutoff parameter value that puts fc at hz: fc = 0.95 · (value / 20000) · rate / 2.
float cutoffFor(double hz) { return static_cast<float>(hz / (kMoogFilterRate / 2.0) / 0.95 * 20000.0); }

TEST(QXMoogFilterTest, CoefficientsAtTheCutoffEndsAndResonanceMapping) {
    int counter = 0;
    QXMoogFilter f(kMoogFilterRate, &counter);
    EXPECT_EQ(counter, 3);
    struct Case {
        float cutoff;
        double c;  // effective control
    };
    // The control is 0.95 · value / 20000 held to 0.001 .. 1: 10000 gives 0.475, 30000 would give
    // 1.425 and stops at 1, and zero or negative values rest on the floor.
    for (const Case k : {Case{10000.0f, 0.475}, Case{30000.0f, 1.0}, Case{0.0f, 0.001}, Case{-5.0f, 0.001}}) {
        SCOPED_TRACE(k.cutoff);
        f.filterCutoff = k.cutoff;
        f._updateCoefficients(0);
        if (k.c < 1.0) {
            // The tolerance is relative because g spans from about 0.0016 at the floor to about
            // 0.92 at 0.475.
            EXPECT_NEAR(f.g, std::tan(kMoogFilterPi * k.c / 2.0), 1e-4 * std::tan(kMoogFilterPi * k.c / 2.0));
        } else {
            EXPECT_GT(f.g, 1e5);  // the cutoff at Nyquist: a practically infinite gain
        }
        EXPECT_NEAR(f.G, f.g / (1.0 + f.g), 1e-12);
    }
    struct Res {
        float value;
        double k;
    };
    // k is four times the value, held to -0.99 .. 4: -0.1 gives -0.4, while -0.3 would give -1.2
    // and stops at -0.99. With G below 1, that lower limit keeps the loop's divisor 1 + k·G⁴ above
    // zero. NaN reads as no resonance.
    for (const Res r : {Res{0.0f, 0.0}, Res{0.5f, 2.0}, Res{1.0f, 4.0}, Res{3.0f, 4.0}, Res{-0.1f, -0.4},
                        Res{-0.3f, -0.99}, Res{-100.0f, -0.99}, Res{std::numeric_limits<float>::quiet_NaN(), 0.0}}) {
        SCOPED_TRACE(r.value);
        f.filterResonance = r.value;
        f._updateCoefficients(0);
        EXPECT_NEAR(f.k, r.k, 1e-6);
    }
}

TEST(QXMoogFilterTest, ModeRoundsToTheOutputWeightsAndOtherModesKeepThem) {
    int counter = 0;
    QXMoogFilter f(kMoogFilterRate, &counter);
    struct Case {
        float mode;
        float a, b, c, d, e;
    };
    // The order matters: 3 and -1 select no mode, so they must still show the weights left by the
    // 1.0 before them. The others fit twice the value rounded: 0.25 gives 0.5 and goes up to 1,
    // 0.24 gives 0.48 and goes down to 0.
    for (const Case k : {Case{0.0f, 0, 0, 0, 0, 1}, Case{0.25f, 1, -4, 6, -4, 1}, Case{0.24f, 0, 0, 0, 0, 1},
                         Case{1.0f, 0, 0, 4, -8, 4}, Case{3.0f, 0, 0, 4, -8, 4}, Case{-1.0f, 0, 0, 4, -8, 4}}) {
        SCOPED_TRACE(k.mode);
        f.filterMode = k.mode;
        f._updateCoefficients(0);
        EXPECT_EQ(f.A, k.a);
        EXPECT_EQ(f.B, k.b);
        EXPECT_EQ(f.C, k.c);
        EXPECT_EQ(f.D, k.d);
        EXPECT_EQ(f.E, k.e);
    }
}

TEST(QXMoogFilterTest, LowPassFallsAt24dBPerOctaveAndHighAndBandPassHaveTheirShapes) {
    int counter = 0;
    QXMoogFilter lp(kMoogFilterRate, &counter);
    lp.filterCutoff = cutoffFor(500.0);
    lp.filterResonance = 0.0f;
    // four one-poles mapped by the bilinear transform: |H| = (1 + (tan(πf/fs) / tan(πfc/fs))²)^-2
    const auto expected = [](double hz, double fc) {
        // At hz = fc, w is 1 and the four poles together give -40 · log10(2) ≈ -12 dB, not the -3
        // dB of a single pole.
        const double w = std::tan(kMoogFilterPi * hz / kMoogFilterRate) / std::tan(kMoogFilterPi * fc / kMoogFilterRate);
        return -40.0 * std::log10(1.0 + w * w);
    };
    EXPECT_NEAR(moogFilterGainDb(lp, 100.0), expected(100.0, 500.0), 0.2);
    // Subtracting two levels cancels any constant gain and leaves the slope; the formula itself
    // gives about -24.0 dB for this octave.
    EXPECT_NEAR(moogFilterGainDb(lp, 4000.0) - moogFilterGainDb(lp, 2000.0), expected(4000.0, 500.0) - expected(2000.0, 500.0), 0.5);
    EXPECT_NEAR(moogFilterGainDb(lp, 4000.0) - moogFilterGainDb(lp, 2000.0), -24.0, 1.0);

    QXMoogFilter hp(kMoogFilterRate, &counter);
    hp.filterCutoff = cutoffFor(2000.0);
    hp.filterResonance = 0.0f;
    hp.filterMode = 0.5f;
    EXPECT_NEAR(moogFilterGainDb(hp, 12000.0), 0.0, 1.5);
    // Two and three octaves below the cutoff the slope is not quite at its limit: four ideal
    // high-pass poles give about -23.3 dB here, hence the wider tolerance.
    EXPECT_NEAR(moogFilterGainDb(hp, 250.0) - moogFilterGainDb(hp, 500.0), -24.0, 2.0);

    QXMoogFilter bp(kMoogFilterRate, &counter);
    bp.filterCutoff = cutoffFor(1000.0);
    bp.filterResonance = 0.0f;
    bp.filterMode = 1.0f;
    const double centre = moogFilterGainDb(bp, 1000.0);
    // Both probes lie three octaves from the centre. For two low-pass and two high-pass poles the
    // level is 4w² / (1 + w²)², about -24 dB at w = 1/8 against 0 dB at w = 1, so 20 dB leaves
    // some room.
    EXPECT_GT(centre - moogFilterGainDb(bp, 125.0), 20.0);
    EXPECT_GT(centre - moogFilterGainDb(bp, 8000.0), 20.0);
}

TEST(QXMoogFilterTest, OutputLevelScalesAndResonanceRingsAtTheCutoff) {
    int counter = 0;
    QXMoogFilter a(kMoogFilterRate, &counter), b(kMoogFilterRate, &counter);
    a.filterCutoff = b.filterCutoff = cutoffFor(1000.0);
    b.outputLevel = 0.5f;
    // Both filters share every other setting, so the response at 300 Hz cancels and just the level
    // ratio, 6.02 dB, remains.
    EXPECT_NEAR(moogFilterGainDb(a, 300.0) - moogFilterGainDb(b, 300.0), 20.0 * std::log10(2.0), 1e-3);

    QXMoogFilter ring(kMoogFilterRate, &counter);
    ring.filterCutoff = cutoffFor(1000.0);
    // This gives k = 4, the edge of self-oscillation: at the cutoff each pole passes 1/√2, four
    // pass 1/4, and the feedback brings the loop gain back to 1.
    ring.filterResonance = 1.0f;
    std::vector<float> x(44100, 0.0f), y(44100);
    // A single impulse is the sole excitation, so sound in the second half second comes from the
    // feedback alone.
    x[0] = 1.0f;
    ring.runFilter(x.data(), nullptr, y.data(), nullptr, 44100);
    EXPECT_TRUE(testing_signal::allFinite(y));
    EXPECT_GT(testing_signal::rms(y.data() + 22050, 22050), 1e-3) << "self-oscillation";
    EXPECT_NEAR(testing_signal::peakFrequency(y.data() + 22050, 22050, kMoogFilterRate), 1000.0, 100.0);
}

TEST(QXMoogFilterTest, OutputStaysFiniteAtTheExtremesWithModulation) {
    QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
    int counter = 0;
    QXMoogFilter f(kMoogFilterRate, &counter);
    f.setModMatrix(&matrix);
    const int n = 4096;
    std::vector<float> in(n), out(n), right(n);
    for (int i = 0; i < n; ++i) in[i] = (i % 50 < 25) ? 4.0f : -4.0f;
    // Modulation is written straight into the buffer at the parameter's address, without a matrix
    // pass.
    float* cutoffMod = matrix.destinationBuffers[static_cast<std::size_t>(f.filterCutoff.address)];
    float* resonanceMod = matrix.destinationBuffers[static_cast<std::size_t>(f.filterResonance.address)];
    for (int i = 0; i < n; ++i) {
        cutoffMod[i] = static_cast<float>(3.0 * std::sin(i * 0.01));
        resonanceMod[i] = static_cast<float>(20.0 * std::sin(i * 0.003));  // far above and below 0..1
    }
    for (const float cutoff : {0.0f, 25.0f, 20000.0f, 1e9f}) {
        for (const float mode : {0.0f, 0.5f, 1.0f}) {
            f.filterCutoff = cutoff;
            f.filterMode = mode;
            // The filter is not rebuilt between cases, so its state runs on through every cutoff
            // and mode, giving an instability time to grow.
            for (int b = 0; b < 4; ++b) f.runFilter(in.data(), nullptr, out.data(), right.data(), n);
            EXPECT_TRUE(testing_signal::allFinite(out)) << cutoff << " " << mode;
            // With no right input, the right output must carry the same samples as the left.
            EXPECT_EQ(out, right);
        }
    }
}

}  // namespace

namespace {

// The low-pass's gain in dB at hz for a filter built at `rate`, its cutoff set for 500 Hz.
double moogGainAtRate(float rate, double hz) {
    int counter = 0;
    QXMoogFilter f(rate, &counter);
    // cutoffFor assumes 44.1 kHz whatever the rate here, so the parameter value is identical at
    // every rate and the filter must place it at the same frequency itself.
    f.filterCutoff = cutoffFor(500.0);
    f.filterResonance = 0.0f;
    // 0.4 s at any rate: the measured half is 0.2 s, exactly 100 cycles of 500 Hz, so no partial
    // cycle skews the rms.
    const int n = static_cast<int>(0.4f * rate);
    std::vector<float> in(static_cast<std::size_t>(n)), out(in.size());
    for (int i = 0; i < n; ++i) in[static_cast<std::size_t>(i)] = 0.01f * static_cast<float>(std::sin(2.0 * kMoogFilterPi * hz * i / rate));
    f.runFilter(in.data(), nullptr, out.data(), nullptr, n);
    return 20.0 * std::log10(testing_signal::rms(out.data() + n / 2, static_cast<std::size_t>(n / 2)) / (0.01 / std::sqrt(2.0)));
}

}  // namespace

TEST(QXMoogFilterTest, CutoffHoldsItsFrequencyAtEveryRate) {
    for (double hz : {500.0, 1000.0}) {
        SCOPED_TRACE(hz);
        const double reference = moogGainAtRate(44100.0f, hz);
        for (float rate : {48000.0f, 96000.0f}) EXPECT_NEAR(moogGainAtRate(rate, hz), reference, 0.5) << rate;
    }
}

// Driven hard near self-oscillation, the ladder's fast tanh keeps its output within -100 dB of the
// same steps taken with the library's tanh in double precision.
TEST(QXMoogFilterTest, FastTanhStaysWithinAHundredDecibelsOfTheLibrary) {
    int counter = 0;
    QXMoogFilter f(kMoogFilterRate, &counter);
    f.filterCutoff = cutoffFor(2000.0);
    f.filterResonance = 0.8f;
    f.filterMode = 0.0f;
    const int n = 22050;
    std::vector<float> x(static_cast<std::size_t>(n)), y(x.size()), want(x.size());
    // The integer phase avoids rounding drift: it steps 110/441 of a cycle per frame and repeats
    // after 441 frames, ranging from -1 to just under 1.
    for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = 2.0f * static_cast<float>((i * 110) % 441) / 441.0f - 1.0f;
    f.runFilter(x.data(), nullptr, y.data(), nullptr, n);
    // Read after the run, once the filter has taken up the new settings; without a matrix they
    // hold for all of it. The casts to float matter, since the reference must start from equally
    // rounded coefficients.
    const float G = static_cast<float>(f.G), k = static_cast<float>(f.k);
    const double onePlusG = 1.0 + static_cast<double>(static_cast<float>(f.g));
    float s[4] = {};
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float G2 = G * G, G4 = G2 * G2;
        // The part of the fourth stage's output that is already fixed by the stored states: each
        // state, divided by 1 + g, still passes through the stages after it, one factor G per
        // stage. It must be formed before runTPT changes the states.
        double sigma = static_cast<double>(G2 * G) * s[0] / onePlusG + static_cast<double>(G2) * s[1] / onePlusG +
                       static_cast<double>(G) * s[2] / onePlusG + s[3] / onePlusG;
        // Taking half the input out of the feedback restores level lost to resonance: with k =
        // 3.2, the small-signal gain at DC is (1 + 1.6) / 4.2 ≈ 0.62 instead of 1 / 4.2 ≈ 0.24.
        sigma -= 0.5 * static_cast<double>(x[i]);
        // Solves the delay-free loop u = x - k · (G⁴ · u + sigma) for u. The solution is linear
        // and leaves out the tanh, which acts only on the input of the last stage.
        const float u = static_cast<float>((x[i] - k * static_cast<float>(sigma)) / (1.0 + static_cast<double>(k * G4)));
        const float y1 = runTPT(&s[0], u, G);
        const float y2 = runTPT(&s[1], y1, G);
        const float y3 = runTPT(&s[2], y2, G);
        want[i] = runTPT(&s[3], static_cast<float>(std::tanh(static_cast<double>(y3))), G) * f.outputLevel;
    }
    std::vector<float> error(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) error[i] = y[i] - want[i];
    const double level = testing_signal::rms(want.data(), want.size());
    // Guards the ratio below: against a nearly silent reference, a relative error would mean
    // nothing.
    ASSERT_GT(level, 0.05);
    // The 1e-30 keeps the logarithm finite when both outputs match exactly; -100 dB is an error of
    // 1e-5 of the reference's rms.
    EXPECT_LT(20.0 * std::log10(testing_signal::rms(error.data(), error.size()) / level + 1e-30), -100.0);
}
