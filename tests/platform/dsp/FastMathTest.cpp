#include "platform/dsp/FastMath.h"
#include "platform/dsp/VectorOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Position of a float on the number line counted in ulps (both zeros at 0).
std::int64_t ulpIndex(float x) {
    std::int32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits < 0 ? -static_cast<std::int64_t>(bits & 0x7fffffff) : bits;
}

std::int64_t ulpDistance(float a, float b) { return std::llabs(ulpIndex(a) - ulpIndex(b)); }

float fromBits(std::uint32_t bits) {
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(FastMathTest, TanhStaysWithinTwoUlpsOfTheLibraryOverEveryBinade) {
    // every 4099th bit pattern: both signs, denormals, all exponents up to the largest finite
    std::int64_t worst = 0;
    float worstAt = 0.0f;
    for (std::uint64_t u = 0; u <= 0xFFFFFFFFull; u += 4099) {
        const float x = fromBits(static_cast<std::uint32_t>(u));
        if (std::isnan(x)) continue;
        const std::int64_t d = ulpDistance(plat::tanhFloat(x), std::tanh(x));
        if (d > worst) {
            worst = d;
            worstAt = x;
        }
    }
    EXPECT_LE(worst, 2) << "at " << worstAt;
}

TEST(FastMathTest, TanhSpecialValues) {
    struct Case {
        float x, expected;
    };
    const Case cases[] = {{0.0f, 0.0f},       {0.625f, std::tanh(0.625f)},     {-0.625f, std::tanh(-0.625f)},
                          {9.0f, std::tanh(9.0f)}, {10.0f, 1.0f},            {-10.0f, -1.0f},
                          {88.0f, 1.0f},      {-1e30f, -1.0f},                {std::numeric_limits<float>::max(), 1.0f},
                          {kInf, 1.0f},       {-kInf, -1.0f},                 {1e-40f, 1e-40f}};
    for (const Case& c : cases) EXPECT_LE(ulpDistance(plat::tanhFloat(c.x), c.expected), 1) << c.x;
    EXPECT_TRUE(std::signbit(plat::tanhFloat(-0.0f)));
    EXPECT_TRUE(std::isnan(plat::tanhFloat(kNaN)));
    EXPECT_TRUE(std::isnan(plat::tanhFloat(-kNaN)));
}

TEST(FastMathTest, ExpStaysWithinOneUlpOfTheLibraryOverItsRange) {
    std::int64_t worst = 0;
    for (float x = -87.0f; x <= 88.0f; x += 0.00137f) worst = std::max(worst, ulpDistance(plat::expReduced(x), std::exp(x)));
    EXPECT_LE(worst, 1);
}

// Near zero the double polynomial is the library's exp but for the last bits: within 4e-16 of it.
TEST(FastMathTest, ExpNearZeroStaysWithinTwoUlpsOfTheLibrary) {
    double worst = 0.0;
    for (double x = -plat::kExpNearZeroLimit; x <= plat::kExpNearZeroLimit; x += 1.37e-6)
        worst = std::max(worst, std::fabs(plat::expNearZero(x) / std::exp(x) - 1.0));
    EXPECT_LE(worst, 4e-16);
}

// tanhOne, the branching form for one input at a time, gives tanhFloat's bits on both sides of the
// polynomial's limit and for the special values.
TEST(FastMathTest, TanhOfOneInputMatchesTheBranchFreeForm) {
    const float below = std::nextafter(plat::kTanhPolynomialLimit, 0.0f);
    for (float x : {0.0f, -0.0f, 1e-40f, 0.3f, below, -below, plat::kTanhPolynomialLimit, -plat::kTanhPolynomialLimit,
                    0.7f, -3.0f, 10.0f, -1e30f, kInf, -kInf}) {
        const float got = plat::tanhOne(x), want = plat::tanhFloat(x);
        EXPECT_TRUE(got == want && std::signbit(got) == std::signbit(want)) << x;
    }
    EXPECT_TRUE(std::isnan(plat::tanhOne(kNaN)));
}

// expFloat is expReduced within its range; beyond it 0 below (no normal float there) and +inf
// above, and NaN passes through.
TEST(FastMathTest, ExpOfAnyArgument) {
    for (float x : {-87.0f, -20.0f, -1e-3f, 0.0f, 0.5f, 88.0f})
        EXPECT_EQ(plat::expFloat(x), plat::expReduced(x)) << x;
    for (float x : {-87.01f, -1e4f, -kInf}) EXPECT_EQ(plat::expFloat(x), 0.0f) << x;
    for (float x : {88.01f, 1e4f, kInf}) EXPECT_EQ(plat::expFloat(x), kInf) << x;
    EXPECT_TRUE(std::isnan(plat::expFloat(kNaN)));
}

TEST(FastMathTest, SinAndCosStayWithinAnUlpNearZeroAndAbsolutelyCloseUpToTheLimit) {
    std::int64_t worst = 0;
    double worstAbsolute = 0.0;
    for (float x = -plat::kSinCosFastLimit; x <= plat::kSinCosFastLimit; x += 0.0123f) {
        const float s = plat::sinFloat(x), c = plat::cosFloat(x);
        worstAbsolute = std::max({worstAbsolute, std::fabs(static_cast<double>(s) - std::sin(x)),
                                  std::fabs(static_cast<double>(c) - std::cos(x))});
        if (std::fabs(x) <= 4.0f) worst = std::max({worst, ulpDistance(s, std::sin(x)), ulpDistance(c, std::cos(x))});
    }
    EXPECT_LE(worst, 2);
    EXPECT_LE(worstAbsolute, 1.2e-7);
    EXPECT_TRUE(std::signbit(plat::sinFloat(-0.0f)));
    EXPECT_EQ(plat::cosFloat(0.0f), 1.0f);
}

TEST(FastMathTest, VectorSinAndCosFallBackToTheLibraryBeyondTheLimit) {
    // one argument past the limit, or not finite, sends the whole block to the library
    for (float odd : {1e6f, -3e4f, kInf, kNaN}) {
        std::vector<float> a = {0.5f, 1.0f, odd, 2.0f};
        std::vector<float> s(a.size()), c(a.size());
        plat::vsin(a.data(), s.data(), 4);
        plat::vcos(a.data(), c.data(), 4);
        for (std::size_t i = 0; i < a.size(); ++i) {
            const float es = std::sin(a[i]), ec = std::cos(a[i]);
            EXPECT_TRUE(s[i] == es || (std::isnan(s[i]) && std::isnan(es))) << odd << " " << i;
            EXPECT_TRUE(c[i] == ec || (std::isnan(c[i]) && std::isnan(ec))) << odd << " " << i;
        }
    }
}

}  // namespace
