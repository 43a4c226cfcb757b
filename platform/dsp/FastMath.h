// Single-precision tanh, exp, sin and cos written as straight-line arithmetic (no calls, no
// branches but selects), so loops over them vectorise. tanh and exp stay within a few ulps of
// the C library's tanhf and expf over the whole float range; sin and cos within a few ulps of
// sinf and cosf for |x| up to kSinCosFastLimit, where the vector routines switch to the library.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace plat {

// A float's bits, and whether two floats hold the same bits (unlike ==, NaNs and the zeros' signs
// count): what kept results compare their inputs by.
inline std::uint32_t floatBits(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
inline bool sameBits(float a, float b) { return floatBits(a) == floatBits(b); }

// c ? a : b through the bits, so the compiler keeps both operands computed and the loop
// branch-free (a plain ?: lets it move the work of one side into a branch).
inline float selectFloat(bool c, float a, float b) {
    std::uint32_t ua, ub;
    std::memcpy(&ua, &a, sizeof ua);
    std::memcpy(&ub, &b, sizeof ub);
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(c);
    const std::uint32_t r = (ua & mask) | (ub & ~mask);
    float out;
    std::memcpy(&out, &r, sizeof out);
    return out;
}

// e^x for x in [-87, 88]: Cody-Waite reduction by ln 2 and a degree-6 polynomial, scaled by a
// power of two built in the exponent bits. Outside that range the scale overflows.
inline float expReduced(float x) {
    constexpr float kLog2e = 1.44269504088896341f;
    constexpr float kLn2Hi = 0.693359375f;       // exact in 9 bits: k * kLn2Hi is exact
    constexpr float kLn2Lo = -2.12194440e-4f;
    const float t = x * kLog2e;
    // round to nearest without a library call: truncation after a half-step towards the sign
    const int k = static_cast<int>(t + std::copysign(0.5f, t));
    const float kf = static_cast<float>(k);
    const float r = (x - kf * kLn2Hi) - kf * kLn2Lo;
    const float z = r * r;
    const float y =
        (((((1.9875691500e-4f * r + 1.3981999507e-3f) * r + 8.3334519073e-3f) * r + 4.1665795894e-2f) * r +
          1.6666665459e-1f) * r + 5.0000001201e-1f) * z + r + 1.0f;
    const std::int32_t bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(k + 127) << 23);
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return y * scale;
}

// e^x for any x: expReduced within its range, 0 below it (where e^x is no normal float), +inf
// above it; NaN passes through.
inline float expFloat(float x) {
    constexpr float kLow = -87.0f;
    constexpr float kHigh = 88.0f;
    const float held = std::fmin(std::fmax(x, kLow), kHigh);  // NaN is held too; the last select restores it
    const float y = selectFloat(x < kLow, 0.0f, selectFloat(x > kHigh, HUGE_VALF, expReduced(held)));
    return selectFloat(x == x, y, x);
}

// e^x in double for |x| <= kExpNearZeroLimit: the Taylor polynomial to x^7, within 4e-16 of the
// library's exp (the first term left out is below 3e-17 of the result there).
constexpr double kExpNearZeroLimit = 1.0 / 32.0;
inline double expNearZero(double x) {
    const double high = ((1.0 / 5040.0 * x + 1.0 / 720.0) * x + 1.0 / 120.0) * x + 1.0 / 24.0;
    return (((high * x + 1.0 / 6.0) * x + 0.5) * x + 1.0) * x + 1.0;
}

// tanh(x): an odd polynomial below |x| = 0.625, 1 - 2 / (e^2|x| + 1) above it with the sign of
// x; from |x| = 10 on the result rounds to ±1. NaN passes through, ±inf gives ±1, -0 stays -0.
// The odd polynomial alone: tanhFloat(x) for |x| < kTanhPolynomialLimit.
constexpr float kTanhPolynomialLimit = 0.625f;
inline float tanhSmallFloat(float x) {
    const float z = x * x;
    // the sign of x set again, so that -0 stays -0
    return std::copysign(
        ((((-5.70498872745e-3f * z + 2.06390887954e-2f) * z - 5.37397155531e-2f) * z + 1.33314422036e-1f) * z -
         3.33332819422e-1f) * z * x + x,
        x);
}

inline float tanhFloat(float x) {
    const float a = std::fabs(x);
    const float small = tanhSmallFloat(x);
    // |x| held at 10 by its bits, which order as the values do for non-negative floats: an
    // integer select keeps the loop free of branches; NaN is held too, the last select restores it
    constexpr std::int32_t kTenBits = 0x41200000;
    std::int32_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    bits = bits < kTenBits ? bits : kTenBits;
    float held;
    std::memcpy(&held, &bits, sizeof held);
    const float large = std::copysign(1.0f - 2.0f / (expReduced(2.0f * held) + 1.0f), x);
    return selectFloat(x == x, selectFloat(a < kTanhPolynomialLimit, small, large), x);
}

// tanhFloat's value for code that takes one input at a time: below the polynomial's limit the
// polynomial alone, without the exponential and the division the branch-free form always does.
inline float tanhOne(float x) { return std::fabs(x) < kTanhPolynomialLimit ? tanhSmallFloat(x) : tanhFloat(x); }

// Largest |x| that sinFloat and cosFloat reduce accurately (three-part pi / 4).
constexpr float kSinCosFastLimit = 8192.0f;

// sin (cosine = false) or cos (cosine = true) of x for |x| <= kSinCosFastLimit: reduction to
// [-pi/4, pi/4] by the nearest even multiple of pi / 4, then the sine or cosine polynomial of
// the octant, with the sign of the quadrant. Always inlined, so the loops of callers vectorise it.
[[gnu::always_inline]] inline float sinCosFloat(float x, bool cosine) {
    constexpr float kFourOverPi = 1.27323954473516f;
    constexpr float kDP1 = 0.78515625f;
    constexpr float kDP2 = 2.4187564849853515625e-4f;
    constexpr float kDP3 = 3.77489497744594108e-8f;
    const float a = std::fabs(x);
    std::int32_t j = static_cast<std::int32_t>(a * kFourOverPi);
    j = (j + 1) & ~1;  // the even octant boundary nearest below or above
    const float y = static_cast<float>(j);
    const float r = ((a - y * kDP1) - y * kDP2) - y * kDP3;
    const float z = r * r;
    const float s = ((-1.9515295891e-4f * z + 8.3321608736e-3f) * z - 1.6666654611e-1f) * z * r + r;
    const float c = ((2.443315711809948e-5f * z - 1.388731625493765e-3f) * z + 4.166664568298827e-2f) * z * z -
                    0.5f * z + 1.0f;
    // quadrant q = j / 2: sin(a) is s, c, -s, -c and cos(a) is c, -s, -c, s for q = 0 .. 3
    const std::int32_t q = ((j >> 1) + (cosine ? 1 : 0)) & 3;
    const float v = selectFloat((q & 1) != 0, c, s);
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    std::uint32_t sign = static_cast<std::uint32_t>(q >> 1) << 31;
    if (!cosine) {
        // sin is odd: the sign of x flips the result
        std::uint32_t xb;
        std::memcpy(&xb, &x, sizeof xb);
        sign ^= xb & 0x80000000u;
    }
    bits ^= sign;
    float out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

// Always inlined too: the link-time optimised build otherwise keeps them as scalar calls inside
// the loops that take them, which then no longer vectorise.
[[gnu::always_inline]] inline float sinFloat(float x) { return sinCosFloat(x, false); }
[[gnu::always_inline]] inline float cosFloat(float x) { return sinCosFloat(x, true); }

}  // namespace plat
