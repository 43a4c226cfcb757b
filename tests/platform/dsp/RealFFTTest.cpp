/*
 * Checks plat::RealFFT against a directly summed double-precision DFT, through a forward and
 * inverse round trip, and on lengths it must reject. Noise is packed into two half-length arrays,
 * transformed in place and compared with scaled expectations, so the tests pin both the packing
 * layout and the unnormalised gain.
 */
#include "platform/dsp/RealFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

std::vector<float> realFFTNoise(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (float& v : x) v = dist(gen);
    return x;
}

std::complex<double> dft(const std::vector<float>& x, int k) {
    const int n = static_cast<int>(x.size());
    std::complex<double> s = 0.0;
    // The product starts from a double, so k * i is never formed as an int.
    for (int i = 0; i < n; ++i) s += static_cast<double>(x[i]) * std::polar(1.0, -2.0 * M_PI * k * i / n);
    return s;
}

}  // namespace

TEST(RealFFTTest, ForwardIsTwiceThePlainDFTInSplitPacking) {
    for (int n : {2, 8, 64, 1024}) {
        SCOPED_TRACE(n);
        plat::RealFFT fft(n);
        ASSERT_TRUE(fft.valid());
        const auto x = realFFTNoise(n, static_cast<unsigned>(n));
        std::vector<float> re(n / 2), im(n / 2);
        fft.pack(x.data(), re.data(), im.data());
        EXPECT_EQ(re[0], x[0]);
        // Even samples go to re and odd ones to im.
        EXPECT_EQ(im[0], x[1]);
        fft.forward(re.data(), im.data());
        // Error grows with the sum's length, so the tolerance does too: about 0.1 at n = 1024.
        const double tol = 1e-4 * n;
        EXPECT_NEAR(re[0], 2.0 * dft(x, 0).real(), tol);
        // For real input, bins 0 and n/2 have no imaginary part, so im[0] is free to carry bin
        // n/2.
        EXPECT_NEAR(im[0], 2.0 * dft(x, n / 2).real(), tol);
        for (int k = 1; k < n / 2; ++k) {
            const auto X = dft(x, k);
            EXPECT_NEAR(re[k], 2.0 * X.real(), tol) << k;
            EXPECT_NEAR(im[k], 2.0 * X.imag(), tol) << k;
        }
    }
}

TEST(RealFFTTest, ForwardThenInverseGivesTwoNTimesTheInput) {
    const int n = 1024;
    plat::RealFFT fft(n);
    EXPECT_EQ(fft.log2Length(), 10);
    const auto x = realFFTNoise(n, 7);
    std::vector<float> re(n / 2), im(n / 2), y(n);
    fft.pack(x.data(), re.data(), im.data());
    fft.forward(re.data(), im.data());
    fft.inverse(re.data(), im.data());
    fft.unpack(re.data(), im.data(), y.data());
    // Neither direction normalises, so callers must divide by 2n, here 2048.
    for (int i = 0; i < n; ++i) EXPECT_NEAR(y[i], 2.0f * n * x[i], 1e-3f) << i;
}

TEST(RealFFTTest, LengthsThatAreNotPowersOfTwoMakeAnEmptyTransform) {
    for (int n : {-4, 0, 1, 3, 1000}) {
        plat::RealFFT fft(n);
        EXPECT_FALSE(fft.valid()) << n;
        // Two elements suffice only because an invalid transform must leave its buffers untouched,
        // even for n = 1000.
        float re[2] = {1.0f, 2.0f}, im[2] = {3.0f, 4.0f};
        fft.forward(re, im);
        fft.inverse(re, im);
        EXPECT_EQ(re[0], 1.0f);
        EXPECT_EQ(im[1], 4.0f);
    }
}
