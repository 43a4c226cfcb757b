#include "engine/effects/SpringFIRDesign.h"

#include "tests/engine/effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

// The kernel's own rate, and rates that are no rate, take the kernel as it is.
TEST(SpringFIRDesignTest, KernelRateAndNoRateGiveTheKernel) {
    const std::vector<float> kernel(B49, B49 + fir::kLength49);
    for (const float rate : {44100.0f, 0.0f, -48000.0f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(springfir::design(B49, rate), kernel) << rate;
        EXPECT_EQ(springfir::length(rate), fir::kLength49) << rate;
    }
}

// At other rates the spring hears the design as it hears the kernel at 44.1 kHz: with the droops of
// the low path's pair hold and of the echo line's interpolated read at each rate, the gains in
// hertz agree; the stop band runs to Nyquist.
TEST(SpringFIRDesignTest, DesignSoundsInHertzAsTheKernelAtEveryRate) {
    constexpr double kPi = 3.141592653589793;
    const auto heardDb = [&](const std::vector<float>& h, double hz, double rate) {
        const double w = 2.0 * kPi * hz / rate;
        const double hold = std::cos(w / 2.0);
        const double line = 1.0 - (1.0 - std::cos(w)) / 3.0;  // power, over the read's fractions
        return effects_test::firGainDb(h.data(), static_cast<int>(h.size()), hz / rate) + 20.0 * std::log10(hold) +
               10.0 * std::log10(line);
    };
    const std::vector<float> kernel(B49, B49 + fir::kLength49);
    struct Case {
        float rate;
        int length;
        double stopDb;
    };
    for (const Case c : {Case{22050.0f, 27, -66.0}, Case{48000.0f, 57, -75.5}, Case{96000.0f, 111, -76.0},
                         Case{192000.0f, 219, -76.0}, Case{768000.0f, springfir::kMaxLength, -25.0}}) {
        const std::vector<float> h = springfir::design(B49, c.rate);
        ASSERT_EQ(static_cast<int>(h.size()), c.length) << c.rate;
        EXPECT_EQ(springfir::length(c.rate), c.length) << c.rate;
        for (std::size_t k = 0; k < h.size(); ++k) EXPECT_EQ(h[k], h[h.size() - 1 - k]) << c.rate << " tap " << k;
        if (c.rate > 500000.0f) {
            // cut to the longest design: still a low-pass
            EXPECT_LT(effects_test::firGainDb(h.data(), c.length, 20000.0 / c.rate), c.stopDb);
            continue;
        }
        EXPECT_NEAR(std::accumulate(h.begin(), h.end(), 0.0), 0.913241, 1e-4) << c.rate;
        for (const double hz : {250.0, 1000.0, 2000.0, 3000.0, 4000.0})
            EXPECT_NEAR(heardDb(h, hz, c.rate), heardDb(kernel, hz, 44100.0), 0.02) << c.rate << " at " << hz;
        double worstStop = -300.0;
        for (double hz = 0.15 * 44100.0; hz <= 0.5 * c.rate; hz += 10.0)
            worstStop = std::max(worstStop, effects_test::firGainDb(h.data(), c.length, hz / c.rate));
        EXPECT_LT(worstStop, c.stopDb) << c.rate;
    }
}
