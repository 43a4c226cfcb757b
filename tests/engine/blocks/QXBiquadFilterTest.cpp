/*
 * Checks a cascade of biquad sections against designs worked out here independently: analog
 * prototypes go through the bilinear transform for the coefficients and are evaluated on the
 * imaginary axis for the gain. The filter has two paths that the tests keep apart. With one
 * channel, rendering leaves the coefficients from construction in place. With two, a block
 * compares cutoff, gain, bandwidth and resonance with the values last used, recomputes after a
 * change or a new sample rate, and glides to the result. A two-channel filter must therefore
 * render a block before new settings show in its coefficients.
 */
#include "engine/blocks/QXBiquadFilter.h"

#include "platform/dsp/MultiBiquadCascade.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testing_signal::allFinite;
using testing_signal::allZero;
using testing_signal::magnitudeAt;
using testing_signal::peak;
using biquadFilterCplx = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;
constexpr float kBiquadFilterRate = 44100.0f;
constexpr int kBlock = 4096;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The phase runs on through the whole vector, so consecutive blocks cut from it join without a
// jump that would start a new transient in the filter.
std::vector<float> biquadFilterSine(double hz, int n, double rate = kBiquadFilterRate) {
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(2.0 * kPi * hz * i / rate));
    return x;
}

// Seeding first makes a given seed yield the same noise on each run with the same C library. The
// values span -1 to 1.
std::vector<float> biquadFilterNoise(int n, unsigned seed) {
    std::srand(seed);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (float& v : x) v = static_cast<float>(std::rand()) / static_cast<float>(RAND_MAX) * 2.0f - 1.0f;
    return x;
}

// Textbook designs: the analog prototype of each type in s normalised to the cutoff, mapped by
// the bilinear transform pre-warped at the cutoff, s = (1/K)(1 − z⁻¹)/(1 + z⁻¹), K = tan(π·fc/fs).
struct Design {
    QXBiquadType type;
    float cutoff;
    int sections;
    // Gain is read for the shelves and the peak, bandwidth for the peak and resonance for the
    // resonant band-pass; for other types prototype() does not use them and a row can leave them
    // out.
    float gain = 0.0f;       // dB
    float bandwidth = 0.0f;  // Hz
    float resonance = 0.0f;
};

struct Prototype {
    double num[3];  // coefficients of s², s, 1
    double den[3];
};

Prototype prototype(const Design& d, int section) {
    // Butterworth Q of this section. One section gives 1 / (2 cos 45°) = 0.7071. Two give 0.5412
    // at 22.5° and 1.3066 at 67.5°, whose product is 0.7071 again, so a low-pass cascade is 3 dB
    // down at the cutoff however many sections share the work.
    const double q = 1.0 / (2.0 * std::cos(kPi / (4.0 * d.sections) + section * kPi / (2.0 * d.sections)));
    const double V = std::pow(10.0, d.gain / 20.0);
    const double rv = std::sqrt(2.0 * V), r = std::sqrt(2.0);
    switch (d.type) {
        case QXBiquadLowPass: return {{0, 0, 1}, {1, 1 / q, 1}};
        case QXBiquadHighPass: return {{1, 0, 0}, {1, 1 / q, 1}};
        case QXBiquadBandPass: return {{0, 1 / q, 0}, {1, 1 / q, 1}};
        case QXBiquadNotch: return {{1, 0, 1}, {1, 1 / q, 1}};
        case QXBiquadAllPass: return {{1, -1 / q, 1}, {1, 1 / q, 1}};
        case QXBiquadResonantBandPass: return {{0, 1 / d.resonance, 0}, {1, 1 / d.resonance, 1}};
        case QXBiquadLowShelf:
            // The boost has gain V at s = 0 and 1 at high s. The cut below reaches the same two
            // values with V moved into the denominator's s² term. At gain 0 the cut is taken with
            // V = 1, and its numerator and denominator agree: flat.
            if (d.gain > 0) return {{1, rv, V}, {1, r, 1}};
            return {{V, V * r, V}, {V, rv, 1}};
        case QXBiquadHighShelf:
            // The low shelf mirrored: V at high s and 1 at s = 0, in both branches.
            if (d.gain > 0) return {{V, rv, 1}, {1, r, 1}};
            return {{V, V * r, V}, {1, rv, V}};
        case QXBiquadPeak: {
            // At the centre s = j the s² and constant terms cancel and the ratio of the middle
            // terms is left, which is V in both branches: about 3.98 for 12 dB and 0.25 for -12
            // dB. A cutoff of 1000 with a bandwidth of 250 gives Q = 4.
            const double Q = d.cutoff / d.bandwidth;
            if (d.gain > 0) return {{1, V / Q, 1}, {1, 1 / Q, 1}};
            return {{1, 1 / Q, 1}, {1, 1 / (V * Q), 1}};
        }
        // The zero s² terms of the one-pole types are what sends them into the first-order branch
        // of bilinear().
        case QXBiquadOnePoleLowPass: return {{0, 0, 1}, {0, 1, 1}};
        case QXBiquadOnePoleHighPass: return {{0, 1, 0}, {0, 1, 1}};
        default: return {{0, 0, 0}, {0, 0, 1}};
    }
}

// Bilinear image b0 b1 b2 a1 a2 of a prototype; first-order prototypes give first-order sections.
std::vector<double> bilinear(const Prototype& p, double K) {
    const double K2 = K * K;
    // In the second-order form a first-order prototype would carry a common factor 1 + z⁻¹ above
    // and below, giving five other numbers for the same response. The coefficients are compared
    // one by one, so the reduced form is needed. The test for exact 0 works because the prototypes
    // hold literal zeros.
    if (p.num[0] == 0.0 && p.den[0] == 0.0) {
        const double a0 = p.den[1] + p.den[2] * K;
        return {(p.num[1] + p.num[2] * K) / a0, (p.num[2] * K - p.num[1]) / a0, 0.0, (p.den[2] * K - p.den[1]) / a0, 0.0};
    }
    // Multiplying through by K²(1 + z⁻¹)² clears the fractions: s² turns into (1 − z⁻¹)², s into
    // K(1 − z⁻²) and 1 into K²(1 + z⁻¹)². The three results are the sums for z⁰, z⁻¹ and z⁻².
    const auto image = [&](const double* c) {
        return std::vector<double>{c[0] + c[1] * K + c[2] * K2, 2.0 * (c[2] * K2 - c[0]), c[0] - c[1] * K + c[2] * K2};
    };
    const auto n = image(p.num), d = image(p.den);
    return {n[0] / d[0], n[1] / d[0], n[2] / d[0], d[1] / d[0], d[2] / d[0]};
}

// Designed magnitude of the whole cascade at hz: the prototype at the warped frequency.
double designedGain(const Design& d, double hz, double rate = kBiquadFilterRate) {
    const double K = std::tan(kPi * d.cutoff / rate);
    // At hz equal to the cutoff the tangents cancel and s is j, the corner of the prototype. One
    // low-pass section then gives |1 / (j / q)| = q = 0.7071.
    const biquadFilterCplx s(0.0, std::tan(kPi * hz / rate) / K);
    double g = 1.0;
    for (int i = 0; i < d.sections; ++i) {
        const Prototype p = prototype(d, i);
        g *= std::abs((p.num[0] * s * s + p.num[1] * s + p.num[2]) / (p.den[0] * s * s + p.den[1] * s + p.den[2]));
    }
    return g;
}

// Plain writes after construction: a two-channel filter takes them up at its next block, while a
// one-channel filter goes on with the design it was built with.
void configure(QXBiquadFilter& f, const Design& d) {
    f.gain = d.gain;
    f.bandwidth = d.bandwidth;
    f.filterResonance = d.resonance;
}

// Steady-state gain of channel 0 (and channel 1 when two) for a sine at hz.
double measuredGain(QXBiquadFilter& f, double hz, int channel = 0) {
    const std::vector<float> x = biquadFilterSine(hz, 3 * kBlock);
    std::vector<float> l(x.size()), r(x.size());
    // The filter keeps its state from earlier calls, so the first two blocks serve to let the old
    // signal and the onset of the new sine die away. The third alone is measured.
    for (int b = 0; b < 3; ++b) {
        const float* in = x.data() + b * kBlock;
        f.runFilter(in, in, l.data() + b * kBlock, r.data() + b * kBlock, kBlock);
    }
    const float* y = (channel == 0 ? l : r).data() + 2 * kBlock;
    // Input and output go through the same measurement, so the error it makes when hz does not fit
    // the block a whole number of times largely cancels in the ratio.
    return magnitudeAt(y, kBlock, kBiquadFilterRate, hz) / magnitudeAt(x.data() + 2 * kBlock, kBlock, kBiquadFilterRate, hz);
}

// Poles of every section strictly inside the unit circle (second- or first-order), or zeros that
// cancel them exactly (b = a: a section that passes its input).
bool sectionsStable(const QXBiquadFilter& f) {
    const std::vector<double>& c = f.coefficients;
    for (std::size_t i = 0; i + 4 < c.size(); i += 5) {
        // The pole test below does not look at the numerator, so a NaN or infinity in b0 to b2 has
        // to be caught here.
        for (std::size_t k = 0; k < 5; ++k)
            if (!std::isfinite(c[i + k])) return false;
        const bool identity = c[i] == 1.0 && c[i + 1] == c[i + 3] && c[i + 2] == c[i + 4];
        const double a1 = c[i + 3], a2 = c[i + 4];
        // Second-order poles lie inside the unit circle when |a2| < 1 and |a1| < 1 + a2. The 1 kHz
        // low-pass passes with 1.7991 < 1.8175. A peak with infinite Q has a2 = 1 and would fail,
        // which is why sections with b = a are let through first.
        if (!identity && !(std::fabs(a2) < 1.0 && std::fabs(a1) < 1.0 + a2)) return false;
    }
    return true;
}

std::string describe(const Design& d) {
    return "type " + std::to_string(d.type) + " at " + std::to_string(d.cutoff) + " Hz, " + std::to_string(d.sections) +
           " sections, gain " + std::to_string(d.gain) + ", bandwidth " + std::to_string(d.bandwidth) +
           ", resonance " + std::to_string(d.resonance);
}

// Worked by hand: K = tan(π * 1000 / 44100) = 0.07136, K² = 0.005092 and K / Q = 0.10092, so N = 1
// + K / Q + K² = 1.10601. Then b0 = K² / N = 0.004604 and a2 = (1 - K / Q + K²) / N = 0.8175.
TEST(QXBiquadFilter, LowPassAt1kHzHasReferenceCoefficients) {
    QXBiquadFilter f(QXBiquadLowPass, 1000.0f, 1, 1, kBiquadFilterRate);
    EXPECT_NEAR(f.K, 0.071358681, 1e-9);
    EXPECT_NEAR(f.Q, 0.70710680, 1e-8);
    const double expected[5] = {0.0046040, 0.0092080, 0.0046040, -1.7990964, 0.8175124};
    ASSERT_EQ(f.coefficients.size(), 5u);
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(f.coefficients[static_cast<std::size_t>(k)], expected[k], 1e-7) << k;
    EXPECT_EQ(f.delay.size(), 4u);
    EXPECT_EQ(f.path, 0);
    EXPECT_EQ(f.filterCutoff.value, 1000.0f);
    EXPECT_EQ(f.lastCutoff, 1000.0f);
}

// The pole Q of each low-pass section, read back from its coefficients: 1 + a2 = 2Q(1 + K²)/N
// and 1 − a2 = 2K/N.
TEST(QXBiquadFilter, SectionsFollowTheButterworthQSeries) {
    struct Case {
        int sections;
        std::vector<double> q;  // expected Q by section; empty: only first and last checked below
    };
    const Case cases[] = {{1, {0.70710678}}, {2, {0.5412, 1.3066}}, {30, {}}};
    for (const Case& c : cases) {
        QXBiquadFilter f(QXBiquadLowPass, 1000.0f, c.sections, 2, kBiquadFilterRate);
        std::vector<double> q;
        for (int s = 0; s < c.sections; ++s) {
            // Coefficients are laid out by section, then by channel, five at a time. With two
            // channels, a2 of channel 0 is at s * 2 * 5 + 4, which is 14 for section 1.
            const double a2 = f.coefficients[static_cast<std::size_t>(s * 2 * 5 + 4)];
            // Dividing 1 + a2 by 1 - a2 cancels N and leaves Q(1 + K²) / K; the factor K / (1 +
            // K²) then gives Q.
            q.push_back(f.K * (1.0 + a2) / ((1.0 - a2) * (1.0 + f.K * f.K)));
            const double butterworth = 1.0 / (2.0 * std::cos((2.0 * s + 1.0) * kPi / (4.0 * c.sections)));
            EXPECT_NEAR(q.back(), butterworth, 1e-5 * butterworth) << c.sections << " sections, section " << s;
            // both channels carry the same section
            for (int k = 0; k < 5; ++k)
                EXPECT_EQ(f.coefficients[static_cast<std::size_t>(s * 10 + k)],
                          f.coefficients[static_cast<std::size_t>(s * 10 + 5 + k)]);
        }
        for (std::size_t s = 0; s < c.q.size(); ++s) EXPECT_NEAR(q[s], c.q[s], 1e-4) << c.sections;
        EXPECT_NEAR(f.Q, q.back(), 1e-6 * q.back()) << "Q holds the last section's";
    }
    QXBiquadFilter thirty(QXBiquadLowPass, 1000.0f, 30, 1, kBiquadFilterRate);
    EXPECT_NEAR(thirty.K * (1.0 + thirty.coefficients[4]) / ((1.0 - thirty.coefficients[4]) * (1.0 + thirty.K * thirty.K)),
                0.50017, 1e-5);
    // The last of 30 sections has the angle 59π / 120 = 88.5°, close to a right angle, hence 1 /
    // (2 cos 88.5°) = 19.1.
    EXPECT_NEAR(thirty.Q, 19.1008, 1e-4);
}

const Design kDesigns[] = {
    {QXBiquadLowPass, 1000.0f, 1},
    {QXBiquadLowPass, 2500.0f, 3},
    {QXBiquadHighPass, 500.0f, 2},
    {QXBiquadBandPass, 1000.0f, 1},
    {QXBiquadBandPass, 3000.0f, 2},
    {QXBiquadNotch, 1000.0f, 1},
    {QXBiquadAllPass, 1000.0f, 1},
    {QXBiquadLowShelf, 300.0f, 1, 9.0f},
    {QXBiquadLowShelf, 300.0f, 2, -9.0f},
    {QXBiquadHighShelf, 3000.0f, 1, 9.0f},
    {QXBiquadHighShelf, 3000.0f, 1, -9.0f},
    {QXBiquadPeak, 1000.0f, 1, 12.0f, 250.0f},
    {QXBiquadPeak, 1000.0f, 1, -12.0f, 250.0f},
    {QXBiquadResonantBandPass, 2000.0f, 1, 0.0f, 0.0f, 4.0f},
    {QXBiquadResonantBandPass, 2000.0f, 1, 0.0f, 0.0f, 0.5f},
    {QXBiquadOnePoleLowPass, 1000.0f, 1},
    {QXBiquadOnePoleHighPass, 1000.0f, 1},
};

// Coefficients against the textbook design, then the measured gain of both channels at a few
// frequencies against the designed response. Gain, bandwidth and resonance are picked up by the
// two-channel path at its first block.
TEST(QXBiquadFilter, EveryTypeMatchesItsTextbookDesign) {
    for (const Design& d : kDesigns) {
        SCOPED_TRACE(describe(d));
        QXBiquadFilter f(d.type, d.cutoff, d.sections, 2, kBiquadFilterRate);
        configure(f, d);
        std::vector<float> scratch(16, 0.0f);
        // A silent block makes the filter read the settings just written and puts no signal into
        // its state. Before it, the coefficients would still be those of construction.
        f.runFilter(scratch.data(), scratch.data(), scratch.data(), scratch.data(), 16);

        const double K = std::tan(kPi * d.cutoff / kBiquadFilterRate);
        for (int s = 0; s < d.sections; ++s) {
            const std::vector<double> want = bilinear(prototype(d, s), K);
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 5; ++k) {
                    const double got = f.coefficients[static_cast<std::size_t>((s * 2 + c) * 5 + k)];
                    // The bound is relative for coefficients above 1 and absolute below, because a
                    // purely relative one could not be met where the wanted value is 0.
                    EXPECT_NEAR(got, want[static_cast<std::size_t>(k)], 2e-6 * std::max(1.0, std::fabs(want[static_cast<std::size_t>(k)])))
                        << "section " << s << " channel " << c << " coefficient " << k;
                }
        }
        for (const double ratio : {0.125, 0.5, 1.0, 2.0, 6.0}) {
            const double hz = d.cutoff * ratio;
            // Keeps measurements below 19845 Hz, clear of Nyquist. The highest one in the table is
            // 3000 * 6 = 18000 Hz, so the guard matters once a row with a higher cutoff is added.
            if (hz > 0.45 * kBiquadFilterRate) continue;
            const double want = designedGain(d, hz);
            // The added 2e-4 serves gains designed to be 0, such as the notch at its centre, where
            // 1 percent of the wanted value would allow no error.
            for (int c = 0; c < 2; ++c)
                EXPECT_NEAR(measuredGain(f, hz, c), want, 0.01 * want + 2e-4) << hz << " Hz, channel " << c;
        }
    }
}

// The one-channel path computes once at construction, so only the types without gain, bandwidth
// or resonance are designed there; its plain cascade must give the same response.
TEST(QXBiquadFilter, OneChannelPathHasTheDesignedResponse) {
    for (const Design& d : kDesigns) {
        if (d.gain != 0.0f || d.type == QXBiquadResonantBandPass) continue;
        SCOPED_TRACE(describe(d));
        QXBiquadFilter f(d.type, d.cutoff, d.sections, 1, kBiquadFilterRate);
        for (const double ratio : {0.125, 1.0, 6.0}) {
            const double hz = d.cutoff * ratio;
            const double want = designedGain(d, hz);
            EXPECT_NEAR(measuredGain(f, hz), want, 0.01 * want + 2e-4) << hz << " Hz";
        }
    }
}

TEST(QXBiquadFilter, FlatPeakPassesTheInput) {
    // gain 0 and bandwidth 0: Q is infinite and every section has b = a
    for (const int channels : {1, 2}) {
        QXBiquadFilter f(QXBiquadPeak, 1000.0f, 1, channels, kBiquadFilterRate);
        const std::vector<float> x = biquadFilterNoise(kBlock, 3);
        std::vector<float> l(kBlock), r(kBlock);
        f.runFilter(x.data(), x.data(), l.data(), r.data(), kBlock);
        // Q = 1000 / 0 removes the 1 / Q terms, and numerator and denominator become the same s² +
        // 1. The samples still go through the recursion and its rounding, so they get a tolerance
        // while the coefficients are compared exactly.
        EXPECT_TRUE(std::isinf(f.Q)) << channels;
        const std::vector<double>& c = f.coefficients;
        EXPECT_EQ(c[0], 1.0);
        EXPECT_EQ(c[1], c[3]);
        EXPECT_EQ(c[2], c[4]);
        for (int i = 0; i < kBlock; ++i) {
            ASSERT_NEAR(l[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(i)], 1e-5f) << channels << " channels, frame " << i;
            ASSERT_NEAR(r[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(i)], 1e-5f) << channels << " channels, frame " << i;
        }
    }
}

TEST(QXBiquadFilter, ReservedAndUnknownTypesOutputSilence) {
    for (const int type : {11, 12, -1, 42}) {
        for (const int channels : {1, 2}) {
            QXBiquadFilter f(static_cast<QXBiquadType>(type), 1000.0f, 2, channels, kBiquadFilterRate);
            for (const double c : f.coefficients) EXPECT_EQ(c, 0.0);
            const std::vector<float> x = biquadFilterNoise(kBlock, 4);
            // Filled with 1 beforehand, so that zeros can come from the filter alone and not from
            // buffers it left untouched.
            std::vector<float> l(kBlock, 1.0f), r(kBlock, 1.0f);
            f.runFilter(x.data(), x.data(), l.data(), r.data(), kBlock);
            EXPECT_TRUE(allZero(l)) << type << ", " << channels << " channels";
            EXPECT_TRUE(allZero(r)) << type << ", " << channels << " channels";
        }
    }
}

TEST(QXBiquadFilter, OneChannelFilterKeepsItsConstructionCoefficients) {
    QXBiquadFilter f(QXBiquadLowPass, 1000.0f, 2, 1, kBiquadFilterRate);
    const std::vector<double> built = f.coefficients;
    f.filterCutoff = 8000.0f;
    f.gain = 6.0f;
    f.setSampleRate(96000.0f);
    const Design atBuild{QXBiquadLowPass, 1000.0f, 2};
    // The design from construction lets about 0.0035 through at 4 kHz, while a cutoff of 8 kHz
    // would pass nearly all of it. The measurement shows which coefficients the samples really
    // met, beside the stored ones compared next.
    EXPECT_NEAR(measuredGain(f, 4000.0), designedGain(atBuild, 4000.0), 1e-3);
    EXPECT_EQ(f.coefficients, built);
}

TEST(QXBiquadFilter, OneChannelWritesLeftAndCopiesItToRightWhenGiven) {
    QXBiquadFilter f(QXBiquadHighPass, 2000.0f, 1, 1, kBiquadFilterRate);
    QXBiquadFilter twin(QXBiquadHighPass, 2000.0f, 1, 1, kBiquadFilterRate);
    const std::vector<float> x = biquadFilterNoise(512, 5);
    // A single NaN read from here would stay in the recursion and spoil the output after it, so
    // the finite check on l shows that this input was left alone.
    const std::vector<float> ignored(512, kNaN);  // the right input is not read
    std::vector<float> l(512), r(512, 7.0f), alone(512);
    f.runFilter(x.data(), ignored.data(), l.data(), r.data(), 512);
    EXPECT_EQ(l, r);
    EXPECT_TRUE(allFinite(l));
    // On the one-channel path both right pointers may be null, and the left output must not depend
    // on whether a right one was given.
    twin.runFilter(x.data(), nullptr, alone.data(), nullptr, 512);
    EXPECT_EQ(alone, l);
}

TEST(QXBiquadFilter, TwoChannelsFilterIndependently) {
    QXBiquadFilter f(QXBiquadBandPass, 1000.0f, 2, 2, kBiquadFilterRate);
    const std::vector<float> x = biquadFilterSine(1000.0, kBlock);
    const std::vector<float> silence(kBlock, 0.0f);
    std::vector<float> l(kBlock), r(kBlock);
    f.runFilter(x.data(), silence.data(), l.data(), r.data(), kBlock);
    EXPECT_TRUE(allZero(r));
    EXPECT_GT(testing_signal::rms(l), 0.5);
    // in place, each channel over its own buffer
    std::vector<float> a = x, b = biquadFilterSine(4000.0, kBlock);
    QXBiquadFilter g(QXBiquadLowPass, 1000.0f, 4, 2, kBiquadFilterRate);
    g.runFilter(a.data(), b.data(), a.data(), b.data(), kBlock);
    // The second half is past most of the transient. At the cutoff the 1 kHz sine keeps 0.707 of
    // its 0.707 rms, about 0.5, while four sections cut the 4 kHz sine by a factor near 80000.
    EXPECT_GT(testing_signal::rms(a.data() + kBlock / 2, kBlock / 2), 0.3);
    EXPECT_LT(testing_signal::rms(b.data() + kBlock / 2, kBlock / 2), 1e-3);
}

// A new cutoff on the two-channel path becomes the target of a glide: the coefficients in force
// move towards it over some hundred samples, then equal it, and the response follows.
TEST(QXBiquadFilter, TwoChannelCutoffChangeGlidesToTheNewDesign) {
    QXBiquadFilter f(QXBiquadLowPass, 200.0f, 1, 2, kBiquadFilterRate);
    const std::vector<double> before = f.coefficients;
    std::vector<float> buffer(kBlock, 0.0f);
    f.filterCutoff = 5000.0f;
    // 32 frames are a fraction of the glide. f.coefficients already holds the target, while
    // multiSetup reports what the samples are filtered with. b0 of a low-pass grows with the
    // cutoff, so the value in force must lie between the old and the new one.
    f.runFilter(buffer.data(), buffer.data(), buffer.data(), buffer.data(), 32);
    EXPECT_NE(f.coefficients, before);
    EXPECT_EQ(f.lastCutoff, 5000.0f);
    ASSERT_TRUE(f.multiSetup->gliding());
    double inForce[5];
    ASSERT_TRUE(f.multiSetup->coefficients(0, 1, inForce));
    EXPECT_GT(inForce[0], before[0]);
    EXPECT_LT(inForce[0], f.coefficients[0]);

    f.runFilter(buffer.data(), buffer.data(), buffer.data(), buffer.data(), 1024);
    EXPECT_FALSE(f.multiSetup->gliding());
    for (int c = 0; c < 2; ++c) {
        ASSERT_TRUE(f.multiSetup->coefficients(0, c, inForce));
        for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(inForce[k], f.coefficients[static_cast<std::size_t>(k)]);
    }
    const Design now{QXBiquadLowPass, 5000.0f, 1};
    EXPECT_NEAR(measuredGain(f, 5000.0, 1), designedGain(now, 5000.0), 1e-3);
}

// K shows whether a block recomputed: the sample-rate field written directly changes the design
// without asking for a recompute.
TEST(QXBiquadFilter, RecomputesOnlyOnChangedValuesOrNewSampleRate) {
    QXBiquadFilter f(QXBiquadLowPass, 1000.0f, 1, 2, kBiquadFilterRate);
    std::vector<float> buffer(64, 0.0f);
    const auto run = [&] { f.runFilter(buffer.data(), buffer.data(), buffer.data(), buffer.data(), 64); };
    const double k44 = f.K;

    f.sampleRate = 48000.0f;
    f.filterCutoff = 1000.0f;  // the same value again
    run();
    EXPECT_EQ(f.K, k44);

    // K still belongs to 44100 Hz here. The setter compares with the field written above, finds
    // 48000 there and asks for nothing.
    f.setSampleRate(48000.0f);  // equal to the present rate: nothing to do
    run();
    EXPECT_EQ(f.K, k44);

    // A different rate asks for a recompute by itself; none of the four watched values has moved
    // since the last block.
    f.setSampleRate(96000.0f);
    EXPECT_EQ(f.sampleRate, 96000.0f);
    run();
    EXPECT_NEAR(f.K, std::tan(kPi * 1000.0 / 96000.0), 1e-7);
    EXPECT_EQ(f.lastCutoff, 1000.0f);

    const double k96 = f.K;
    f.gain = 3.0f;  // a watched value; a low-pass ignores it, but the change triggers a computation
    // K of a low-pass does not depend on the gain, so the rate field is changed along with it to
    // make the recompute visible.
    f.sampleRate = 44100.0f;
    run();
    EXPECT_NE(f.K, k96);
    EXPECT_EQ(f.lastGain, 3.0f);

    // a new bandwidth or resonance alone is a change too
    f.bandwidth = 50.0f;
    run();
    EXPECT_EQ(f.lastBandwidth, 50.0f);
    f.filterResonance = 0.3f;
    run();
    EXPECT_EQ(f.lastResonance, 0.3f);
}

// The watched values compare as != does: -0 after +0 is no change, and a NaN differs even from
// itself, so every block recomputes while one is held. K shows a recompute, as above.
TEST(QXBiquadFilter, WatchedValuesChangeAsNotEqualSays) {
    struct Watched {
        const char* name;
        void (*set)(QXBiquadFilter&, float);
    };
    const Watched watched[] = {
        {"cutoff", [](QXBiquadFilter& f, float v) { f.filterCutoff = v; }},
        {"gain", [](QXBiquadFilter& f, float v) { f.gain = v; }},
        {"bandwidth", [](QXBiquadFilter& f, float v) { f.bandwidth = v; }},
        {"resonance", [](QXBiquadFilter& f, float v) { f.filterResonance = v; }},
    };
    const struct {
        float value;
        bool recomputes;
    } steps[] = {{0.0f, true}, {-0.0f, false}, {0.0f, false}, {kNaN, true}, {kNaN, true}, {1.0f, true}, {1.0f, false}};
    for (const Watched& w : watched) {
        QXBiquadFilter f(QXBiquadLowPass, 1000.0f, 1, 2, kBiquadFilterRate);
        std::vector<float> buffer(64, 0.0f);
        // Sets the value to compare with to 1 first. Gain and bandwidth start at 0, so without
        // this block the first step, to 0, would be no change for them.
        w.set(f, 1.0f);
        f.runFilter(buffer.data(), buffer.data(), buffer.data(), buffer.data(), 64);
        for (const auto& step : steps) {
            w.set(f, step.value);
            f.sampleRate = f.sampleRate == 44100.0f ? 48000.0f : 44100.0f;  // seen only by a recompute
            const double before = f.K;
            f.runFilter(buffer.data(), buffer.data(), buffer.data(), buffer.data(), 64);
            EXPECT_EQ(f.K != before, step.recomputes) << w.name << " set to " << step.value;
        }
    }
}

TEST(QXBiquadFilter, LargestBlockEqualsTheSameSignalInSmallBlocks) {
    for (const int channels : {1, 2}) {
        QXBiquadFilter whole(QXBiquadBandPass, 700.0f, 6, channels, kBiquadFilterRate);
        QXBiquadFilter pieces(QXBiquadBandPass, 700.0f, 6, channels, kBiquadFilterRate);
        // a pending glide must continue across block boundaries
        whole.filterCutoff = 1500.0f;
        pieces.filterCutoff = 1500.0f;
        const std::vector<float> x = biquadFilterNoise(kBlock, 6);
        std::vector<float> a(kBlock), b(kBlock), ar(kBlock), br(kBlock);
        whole.runFilter(x.data(), x.data(), a.data(), ar.data(), kBlock);
        // The sizes add up to 1405 and are repeated until the signal is used up. Two rounds and 1,
        // 7, 64 and 333 make 3215 frames, so the last piece is cut from 1000 to 881.
        const int sizes[] = {1, 7, 64, 333, 1000};
        for (int start = 0, k = 0; start < kBlock; ++k) {
            const int n = std::min(sizes[k % 5], kBlock - start);
            pieces.runFilter(x.data() + start, x.data() + start, b.data() + start, br.data() + start, n);
            start += n;
        }
        EXPECT_TRUE(allFinite(a));
        // Two filters that both put out silence would pass the comparison below, so the signal has
        // to be there first.
        EXPECT_GT(testing_signal::rms(a), 0.02);
        for (int i = 0; i < kBlock; ++i) {
            ASSERT_NEAR(a[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(i)], 1e-6f) << channels << " channels, frame " << i;
            ASSERT_NEAR(ar[static_cast<std::size_t>(i)], br[static_cast<std::size_t>(i)], 1e-6f) << channels << " channels, frame " << i;
        }
    }
}

TEST(QXBiquadFilter, StableOverCutoffsTypesSectionsAndRates) {
    for (const float rate : {22050.0f, 44100.0f, 96000.0f}) {
        for (int type = 0; type <= 10; ++type) {
            for (const int sections : {1, 4, 30}) {
                for (double hz = 20.0; hz < 0.499 * rate; hz *= 1.7) {
                    QXBiquadFilter f(static_cast<QXBiquadType>(type), static_cast<float>(hz), sections, 1, rate);
                    f.gain = type == QXBiquadLowShelf ? -12.0f : 12.0f;
                    // An eighth of the cutoff gives the peak a Q of 8, the same as the resonance
                    // on the next line.
                    f.bandwidth = static_cast<float>(hz / 8.0);
                    f.filterResonance = 8.0f;
                    // Called directly because a one-channel filter does not recompute while
                    // rendering, and the values set above would not enter the design.
                    f._updateCoefficients();
                    ASSERT_TRUE(sectionsStable(f)) << "type " << type << ", " << sections << " sections at " << hz
                                                   << " Hz, rate " << rate;
                }
            }
        }
    }
    // the steepest and sharpest cascades ring down after a burst of noise on both paths
    for (const int channels : {1, 2}) {
        // The last of 30 sections has a Q of 19.1 and rings on after the burst. Four silent
        // blocks, 16384 frames, have to bring what is left below 1e-4.
        QXBiquadFilter f(QXBiquadLowPass, 15000.0f, 30, channels, kBiquadFilterRate);
        const std::vector<float> burst = biquadFilterNoise(kBlock, 7);
        const std::vector<float> silence(kBlock, 0.0f);
        std::vector<float> l(kBlock), r(kBlock);
        f.runFilter(burst.data(), burst.data(), l.data(), r.data(), kBlock);
        EXPECT_TRUE(allFinite(l));
        EXPECT_LT(peak(l), 4.0f);
        for (int b = 0; b < 4; ++b) f.runFilter(silence.data(), silence.data(), l.data(), r.data(), kBlock);
        EXPECT_LT(peak(l), 1e-4f) << channels;
    }
}

TEST(QXBiquadFilter, RenderingAllocatesNothing) {
    QXBiquadFilter one(QXBiquadLowPass, 1000.0f, 8, 1, kBiquadFilterRate);
    QXBiquadFilter two(QXBiquadPeak, 1000.0f, 8, 2, kBiquadFilterRate);
    QXBiquadFilter resonant(QXBiquadResonantBandPass, 1000.0f, 2, 2, kBiquadFilterRate);
    std::vector<float> l = biquadFilterNoise(kBlock, 8), r = biquadFilterNoise(kBlock, 9);
    // Opened once the filters and buffers exist, so what it counts comes from the setters,
    // recomputes, glides and rendering inside the loop.
    testing_alloc::AllocationScope scope;
    for (int b = 0; b < 8; ++b) {
        // The settings move from block to block: cutoff from 500 to 2600 Hz, gain from -4 to 3 dB
        // with 0 at b = 4, bandwidth from 100 to 800 Hz and resonance from 0 to 3.5, so recomputes
        // fall inside the counted stretch.
        two.filterCutoff = 500.0f + 300.0f * static_cast<float>(b);
        two.gain = static_cast<float>(b) - 4.0f;
        two.bandwidth = 100.0f * static_cast<float>(b + 1);
        resonant.filterResonance = 0.5f * static_cast<float>(b);
        if (b == 4) two.setSampleRate(48000.0f);
        one.runFilter(l.data(), nullptr, l.data(), r.data(), kBlock);
        two.runFilter(l.data(), r.data(), l.data(), r.data(), kBlock);
        resonant.runFilter(l.data(), r.data(), l.data(), r.data(), kBlock);
    }
    EXPECT_EQ(scope.count(), 0u);
}

// Cutoffs at or beyond the ends of (0, Nyquist) and non-finite or negative Q sources are clamped
// to stable designs, at construction (one channel) and on a running filter (two channels).
TEST(QXBiquadFilter, UnsafeCutoffsAndQGiveStableFiniteOutput) {
    const float cutoffs[] = {kNaN, kInf, -kInf, -1000.0f, 0.0f, 22050.0f, 44100.0f, 1e30f};
    const std::vector<float> x = biquadFilterNoise(kBlock, 10);
    const auto check = [&](QXBiquadFilter& f, const std::string& what) {
        std::vector<float> l(kBlock), r(kBlock);
        // Six blocks are 24576 frames, which gives a section with a growing output time to pass
        // the bound of 50.
        for (int b = 0; b < 6; ++b) f.runFilter(x.data(), x.data(), l.data(), r.data(), kBlock);
        EXPECT_TRUE(sectionsStable(f)) << what;
        EXPECT_TRUE(allFinite(l) && allFinite(r)) << what;
        EXPECT_LT(peak(l), 50.0f) << what;
    };
    for (int type = 0; type <= 10; ++type) {
        for (const float cutoff : cutoffs) {
            const std::string what = "type " + std::to_string(type) + " at " + std::to_string(cutoff) + " Hz";
            QXBiquadFilter built(static_cast<QXBiquadType>(type), cutoff, 2, 1, kBiquadFilterRate);
            check(built, what + ", built");
            // Begins with a working 1 kHz design, so the extreme cutoff arrives as a change on a
            // filter already built and not through the constructor.
            QXBiquadFilter running(static_cast<QXBiquadType>(type), 1000.0f, 2, 2, kBiquadFilterRate);
            running.gain = 6.0f;
            running.bandwidth = 200.0f;
            running.filterResonance = 2.0f;
            running.filterCutoff = cutoff;
            check(running, what + ", running");
        }
    }
    for (const float q : {kNaN, -1.0f, -kInf, kInf, 0.0f}) {
        QXBiquadFilter f(QXBiquadResonantBandPass, 1000.0f, 1, 2, kBiquadFilterRate);
        f.filterResonance = q;
        check(f, "resonance " + std::to_string(q));
    }
    for (const float bandwidth : {kNaN, -100.0f, kInf, 1e30f}) {
        // Boost and cut put the bandwidth into different denominators, 1 / Q and 1 / (V * Q) in
        // the textbook form, so both signs are run with each bandwidth.
        for (const float gain : {-12.0f, 12.0f}) {
            QXBiquadFilter f(QXBiquadPeak, 1000.0f, 1, 2, kBiquadFilterRate);
            f.bandwidth = bandwidth;
            f.gain = gain;
            check(f, "bandwidth " + std::to_string(bandwidth) + ", gain " + std::to_string(gain));
        }
    }
}

// A cutoff above Nyquist acts as the highest design: a low-pass then passes the audio band.
TEST(QXBiquadFilter, CutoffAboveNyquistActsAsTheTopOfTheRange) {
    // Nyquist is 11025 Hz here. Used as it stands, 15000 would give K = tan(π * 15000 / 22050),
    // about -1.57, and a negative K puts poles outside the unit circle.
    QXBiquadFilter f(QXBiquadLowPass, 15000.0f, 1, 2, 22050.0f);
    const std::vector<float> x = biquadFilterSine(1000.0, 3 * kBlock, 22050.0);
    std::vector<float> l(x.size()), r(x.size());
    for (int b = 0; b < 3; ++b)
        f.runFilter(x.data() + b * kBlock, x.data() + b * kBlock, l.data() + b * kBlock, r.data() + b * kBlock, kBlock);
    // measuredGain() is tied to 44100 Hz, so the ratio over the last block is taken here with this
    // filter's own rate.
    const double g = magnitudeAt(l.data() + 2 * kBlock, kBlock, 22050.0, 1000.0) /
                     magnitudeAt(x.data() + 2 * kBlock, kBlock, 22050.0, 1000.0);
    EXPECT_NEAR(g, 1.0, 0.01);
}

TEST(QXBiquadFilter, RejectsSectionAndChannelCountsThePlatformCannotRun) {
    // The constructor itself refuses, so no filter with such a count comes into being. Each bad
    // argument is paired with an accepted value for the other, which shows which of the two was
    // turned down.
    EXPECT_THROW(QXBiquadFilter(QXBiquadLowPass, 1000.0f, -1, 1, kBiquadFilterRate), std::invalid_argument);
    EXPECT_THROW(QXBiquadFilter(QXBiquadLowPass, 1000.0f, 65, 2, kBiquadFilterRate), std::invalid_argument);
    EXPECT_THROW(QXBiquadFilter(QXBiquadLowPass, 1000.0f, 1, 0, kBiquadFilterRate), std::invalid_argument);
    EXPECT_THROW(QXBiquadFilter(QXBiquadLowPass, 1000.0f, 1, 17, kBiquadFilterRate), std::invalid_argument);
    // more than two channels: the channels past the second have no buffers and are left alone
    QXBiquadFilter wide(QXBiquadLowPass, 1000.0f, 1, 4, kBiquadFilterRate);
    std::vector<float> l = biquadFilterNoise(256, 11), r = l;
    wide.runFilter(l.data(), r.data(), l.data(), r.data(), 256);
    EXPECT_EQ(l, r);
    // 1 section * 4 channels * 5 values: the channels without buffers are designed like the first
    // two.
    EXPECT_EQ(wide.coefficients.size(), 20u);
}

}  // namespace
