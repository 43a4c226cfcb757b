/*
 * Pins down the filter kernels by measurement: one table row per kernel holds its length, a few
 * telling taps and its band limits, and both tests walk that table. The first compares the taps
 * themselves, the second evaluates the frequency response directly from them. Frequencies are
 * fractions of the sample rate, so 0.5 is the upper end.
 */
#include "engine/blocks/FIRKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct KernelSpec {
    const char* name;
    const float* taps;
    int length;
    int expectedLength;
    double sum;
    double centre;
    double first;
    double passEdge;  // fs
    double passDb;    // |gain re DC| within this up to passEdge; 0: gain at passEdge given instead
    double passEdgeDb;
    double halfPoint;  // -6 dB, fs
    double stopEdge;
    double stopDb;
};

const KernelSpec kKernels[] = {
    {"B2x", B2x, BL2x, 169, 0.99397, 0.47013104, -9.6035910e-05, 0.2275, 0.1, 0.0, 0.2350, 0.25, -95.0},
    {"B4x", B4x, BL4x, 301, 0.99920, 0.23809229, -5.5269647e-05, 0.1145, 0.1, 0.0, 0.1192, 0.125, -61.9},
    {"B8x", B8x, BL8x, 674, 1.00601, 0.11687520, -1.7817541e-05, 0.053, 0.11, 0.0, 0.0587, 0.0625, -95.7},
    {"B8x2", B8x2, BL8x2, 763, 1.00424, 0.10809512, -1.3330928e-05, 0.053, 0.0, -1.7, 0.0540, 0.0625, -96.0},
};

// |H(f)| in dB relative to the DC gain.
double firKernelsGainDb(const KernelSpec& k, double f) {
    double re = 0.0, im = 0.0;
    for (int n = 0; n < k.length; ++n) {
        re += k.taps[n] * std::cos(2.0 * M_PI * f * n);
        im -= k.taps[n] * std::sin(2.0 * M_PI * f * n);
    }
    return 20.0 * std::log10(std::hypot(re, im) / k.sum);
}

}  // namespace

TEST(FIRKernelsTest, LengthSymmetryAndTellingTaps) {
    for (const auto& k : kKernels) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(k.length, k.expectedLength);
        double sum = 0.0;
        for (int n = 0; n < k.length; ++n) {
            EXPECT_EQ(k.taps[n], k.taps[k.length - 1 - n]) << n;
            // A textbook half-band filter has zeros at every second tap; these kernels have none,
            // so no tap may be skipped when filtering.
            EXPECT_NE(k.taps[n], 0.0f) << n;
            sum += k.taps[n];
        }
        EXPECT_NEAR(sum, k.sum, 5e-6);
        EXPECT_FLOAT_EQ(k.taps[0], static_cast<float>(k.first));
        EXPECT_FLOAT_EQ(k.taps[k.length / 2], static_cast<float>(k.centre));
        // An even length has two equal middle taps: 674 gives 337 and 336.
        if (k.length % 2 == 0) {
            EXPECT_FLOAT_EQ(k.taps[k.length / 2 - 1], static_cast<float>(k.centre));
        }
    }
}

TEST(FIRKernelsTest, MeasuredBandEdgesAndStopBand) {
    for (const auto& k : kKernels) {
        SCOPED_TRACE(k.name);
        if (k.passDb > 0.0) {
            double worst = 0.0;
            for (double f = 0.0; f <= k.passEdge; f += 0.0005) worst = std::max(worst, std::abs(firKernelsGainDb(k, f)));
            EXPECT_LE(worst, k.passDb);
        } else {
            // Taken by the B8x2 row, whose response has already dropped 1.7 dB at 0.053.
            EXPECT_NEAR(firKernelsGainDb(k, k.passEdge), k.passEdgeDb, 0.01);
        }
        // the -6 dB point to four places (0.01 dB allowed for the rounding of the taps to float)
        EXPECT_GT(firKernelsGainDb(k, k.halfPoint - 0.00005), -6.0306);
        EXPECT_LT(firKernelsGainDb(k, k.halfPoint + 0.00005), -6.0106);
        double stop = -400.0;
        // Ripples in the stop band are about 1 / length wide, so this samples each about ten times
        // and longer kernels get a finer grid.
        const double step = 0.1 / k.length;
        for (double f = k.stopEdge; f <= 0.5; f += step) stop = std::max(stop, firKernelsGainDb(k, f));
        // The gain is relative to DC; adding the DC gain back gives the absolute level that stopDb
        // states.
        EXPECT_LE(stop + 20.0 * std::log10(k.sum), k.stopDb);
    }
}
