/*
 * Checks the 49-tap FIR table for mirror symmetry, a few exact taps, its sum and its gain in both
 * bands.
 */
#include "engine/effects/FIRKernel49.h"

#include "tests/engine/effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

TEST(FIRKernel49Test, SymmetryTellingTapsSumAndMeasuredBands) {
    EXPECT_EQ(BL49, 49);
    for (int k = 0; k < 49; ++k) EXPECT_EQ(B49[k], B49[48 - k]) << k;
    EXPECT_FLOAT_EQ(B49[0], 0.000297523948f);
    const float rows[] = {0.0273957215f, 0.0906315073f, 0.155130103f, 0.203278095f, 0.221096903f};
    for (int k = 0; k < 5; ++k) EXPECT_FLOAT_EQ(B49[20 + k], rows[k]);
    // The tap sum is the gain at 0 Hz: 0.913241 is about -0.79 dB, just inside the 0.8 dB allowed
    // below.
    EXPECT_NEAR(std::accumulate(B49, B49 + 49, 0.0), 0.913241, 1e-5);
    // pass band to 0.09 fs within 0.8 dB of unity, stop band from 0.15 fs at least 76 dB down
    double worstPass = 0.0, worstStop = -300.0;
    // Steps of 0.0001 fs up to Nyquist; gains between 0.09 and 0.15 fs are not judged.
    for (int i = 0; i <= 5000; ++i) {
        const double f = 0.5 * i / 5000.0;
        const double db = effects_test::firGainDb(B49, 49, f);
        if (f <= 0.09) worstPass = std::max(worstPass, std::fabs(db));
        if (f >= 0.15) worstStop = std::max(worstStop, db);
    }
    EXPECT_LT(worstPass, 0.8);
    EXPECT_LT(worstStop, -76.0);
}
