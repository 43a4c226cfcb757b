/*
 * Compares a digital three-knob tone stack with the analog network it models. analogCoefficients
 * gives the third-order transfer function for a setting, and the tests evaluate it directly and
 * against the spectrum of the running filter's impulse response. Since control changes glide, a
 * test that measures the response must let the glide finish first.
 */
#include "engine/blocks/QXToneStack.h"

#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace {

using toneStackCplx = std::complex<double>;
constexpr double kToneStackPi = 3.14159265358979323846;
constexpr float kToneStackRate = 44100.0f;

// |H(jω)| of the analog network at hz.
double analogMagnitude(const std::array<double, 6>& c, double hz) {
    // The first three coefficients weigh s, s² and s³ in the numerator. The last three do so in
    // the denominator, whose constant term is 1.
    const toneStackCplx s(0.0, 2.0 * kToneStackPi * hz);
    const toneStackCplx num = c[0] * s + c[1] * s * s + c[2] * s * s * s;
    const toneStackCplx den = 1.0 + c[3] * s + c[4] * s * s + c[5] * s * s * s;
    return std::abs(num / den);
}

// |H(e^jω)| of the running filter at hz, from its impulse response.
double digitalMagnitude(const std::vector<float>& h, double hz) {
    // Sums the Fourier transform at a single frequency, which is exact only if the response has
    // died out by its last sample.
    toneStackCplx sum = 0.0;
    for (std::size_t n = 0; n < h.size(); ++n) sum += static_cast<double>(h[n]) * std::polar(1.0, -2.0 * kToneStackPi * hz * n / kToneStackRate);
    return std::abs(sum);
}

TEST(QXToneStackTest, AnalogCoefficientsAtTheMiddleSetting) {
    const auto c = QXToneStack::analogCoefficients(0.5, 0.5, 0.5);
    const double expected[6] = {1.091250e-2, 3.630406e-6, 5.547812e-10, 1.318375e-2, 1.518041e-5, 9.135312e-10};
    // The tolerance is relative, because the coefficients range from about 1e-2 down to 1e-10.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(c[static_cast<std::size_t>(i)], expected[i], 1e-6 * expected[i]) << i;
}

TEST(QXToneStackTest, FollowsTheAnalogTransferFunctionAtTheControlCorners) {
    for (const float bass : {0.0f, 0.5f, 1.0f})
        for (const float mid : {0.0f, 0.5f, 1.0f})
            for (const float treble : {0.0f, 0.5f, 1.0f}) {
                SCOPED_TRACE(testing::Message() << bass << " " << mid << " " << treble);
                QXToneStack stack(kToneStackRate);
                stack.setControls(bass, mid, treble);
                // the glide ends within 490 samples; then an impulse
                std::vector<float> settle(1024, 0.0f), l(1024), r(1024);
                // Silence runs until the glide is over, since an impulse sent through moving
                // coefficients would match no single setting.
                stack.runFilter(settle.data(), settle.data(), l.data(), r.data(), 1024);
                stack.reset();
                const int n = 1 << 16;
                std::vector<float> x(n, 0.0f), hl(n), hr(n);
                x[0] = 1.0f;
                stack.runFilter(x.data(), x.data(), hl.data(), hr.data(), n);
                ASSERT_TRUE(testing_signal::allFinite(hl));
                EXPECT_EQ(hl, hr);
                EXPECT_LT(std::fabs(hl[n - 1]), 1e-6f) << "the response decays: stable sections";
                const auto c = QXToneStack::analogCoefficients(bass, mid, treble);
                for (const double hz : {50.0, 200.0, 1000.0, 3000.0, 8000.0}) {
                    // the bilinear transform maps hz to the analog frequency (rate/π)·tan(π·hz/rate)
                    const double warped = kToneStackRate / kToneStackPi * std::tan(kToneStackPi * hz / kToneStackRate);
                    // Warping matters most near the top: 8000 Hz on the digital side corresponds
                    // to about 9000 Hz on the analog side.
                    const double a = analogMagnitude(c, warped);
                    const double d = digitalMagnitude(hl, hz);
                    // Near zero a ratio in decibels becomes meaningless, so very small gains are
                    // held to an absolute limit instead.
                    if (a < 1e-4) {
                        EXPECT_LT(d, 2e-4) << hz;
                    } else {
                        EXPECT_NEAR(20.0 * std::log10(d / a), 0.0, 0.1) << hz;
                    }
                }
            }
}

TEST(QXToneStackTest, ControlsAreHeldToTheirRangeAndMissingChannelsAreSkipped) {
    QXToneStack stack(kToneStackRate);
    // The NaN lands on the middle setting, 0.5, while the other two are clamped to the nearest
    // end.
    stack.setControls(-1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(stack.bass, 0.0f);
    EXPECT_EQ(stack.mid, 1.0f);
    EXPECT_EQ(stack.treble, 0.5f);
    // r starts at 1, so zeros afterwards show that the right output was written as silence and not
    // left alone.
    std::vector<float> x(512, 0.5f), l(512), r(512, 1.0f);
    stack.runFilter(x.data(), nullptr, l.data(), r.data(), 512);
    EXPECT_TRUE(testing_signal::allFinite(l));
    EXPECT_TRUE(testing_signal::allZero(r));
}

}  // namespace
