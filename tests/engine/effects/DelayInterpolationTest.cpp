/*
 * Checks linear interpolation against hand-worked values, and a recursive interpolator at rest, at
 * a whole-sample fraction and by its impulse response. Interpolator state carries from call to
 * call, so tests build their own and feed samples in order.
 */
#include "engine/effects/DelayInterpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using InterpolatorPtr = std::unique_ptr<APInterpolator, decltype(&freeAPInterpolator)>;

// The deleter releases the interpolator even when a failed ASSERT leaves the test early; a null
// pointer skips it.
InterpolatorPtr makeInterpolator() {
    APInterpolator* raw = nullptr;
    initAPInterpolator(&raw, 0);
    return InterpolatorPtr(raw, &freeAPInterpolator);
}

}  // namespace

TEST(DelayInterpolationTest, LinearInterpolationHitsEndsAndMidpoint) {
    struct Case {
        float a, b, t, expected;
    };
    // The last case lies outside 0 to 1 and must extrapolate, not clamp: 1 + 2 × (3 − 1) = 5.
    const Case cases[] = {{2.0f, 6.0f, 0.0f, 2.0f}, {2.0f, 6.0f, 1.0f, 6.0f}, {2.0f, 6.0f, 0.25f, 3.0f},
                          {-1.0f, 1.0f, 0.5f, 0.0f}, {1.0f, 3.0f, 2.0f, 5.0f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(interpolate_linear(c.a, c.b, c.t), c.expected);
}

TEST(DelayInterpolationTest, InterpolatorStartsAtRest) {
    auto ip = makeInterpolator();
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->state, 0.0f);
}

TEST(DelayInterpolationTest, WholeSampleFractionPassesNothing) {
    // fraction 1 gives a coefficient of 0: the state follows 0.95 x and the output is 0
    auto ip = makeInterpolator();
    for (const float x : {1.0f, -0.5f, 0.25f}) {
        EXPECT_EQ(apInterpolate(ip.get(), x, 1.0f, 0.0f), 0.0f);
        EXPECT_FLOAT_EQ(ip->state, 0.95f * x);
    }
}

TEST(DelayInterpolationTest, ImpulseResponseDecaysGeometricallyWithTheCoefficient) {
    for (const float fraction : {0.2f, 0.5f, 0.8f}) {
        auto ip = makeInterpolator();
        // Fraction 0.5 gives a = 0.5 / 1.5 = 1/3, so the outputs run about 0.317, −0.106, 0.035.
        const float a = (1.0f - fraction) / (1.0f + fraction);
        float previous = apInterpolate(ip.get(), 1.0f, fraction, 0.0f);
        EXPECT_FLOAT_EQ(previous, a * 0.95f);
        for (int n = 1; n < 20; ++n) {
            const float y = apInterpolate(ip.get(), 0.0f, fraction, 0.0f);
            EXPECT_NEAR(y, -a * previous, 1e-7f);
            previous = y;
        }
        EXPECT_TRUE(std::isfinite(previous));
    }
}
