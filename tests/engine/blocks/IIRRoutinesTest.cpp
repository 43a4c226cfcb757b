/*
 * Checks cascades of second-order filter sections in float and double. Each section takes seven
 * coefficients and keeps two past values, w1 and w2, and its output is the input of the next. The
 * results are compared with a separate reference that keeps past inputs and outputs instead, so
 * the two share no state layout. Set-up allocates the state buffer, and freeing it is up to the
 * owner.
 */
#include "engine/blocks/IIRRoutines.h"

#include "platform/alloc/CountingAllocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Two sections: a resonant low-pass and a gentle high-shelf-like section, both stable.
const double kCoeffsD[14] = {
    0.02, 1.0, -1.56, 0.64, 1.0, 2.0, 1.0,
    1.5, 1.0, -0.3, 0.02, 1.0, -0.8, 0.1,
};

// Direct-form-I reference: each section computes y = g·x + b1·g·x[n-1] + b2·g·x[n-2] - a1·y[n-1] - a2·y[n-2].
std::vector<double> referenceCascade(const double* c, int sections, const std::vector<double>& x) {
    std::vector<double> signal = x;
    // Each section uses seven slots: gain, a0, a1, a2, b0, b1, b2. Slots 1 and 4 are not read,
    // which treats a0 and b0 as 1.
    for (int s = 0; s < sections; ++s, c += 7) {
        std::vector<double> y(signal.size());
        for (std::size_t n = 0; n < signal.size(); ++n) {
            // Samples before the start count as 0, which matches the zeroed state of a new filter.
            auto in = [&](std::size_t k) { return n >= k ? c[0] * signal[n - k] : 0.0; };
            auto out = [&](std::size_t k) { return n >= k ? y[n - k] : 0.0; };
            y[n] = in(0) + c[5] * in(1) + c[6] * in(2) - c[2] * out(1) - c[3] * out(2);
        }
        // The finished output becomes the input of the next section, so the sections run in
        // series.
        signal = y;
    }
    return signal;
}

std::vector<double> testSignal(int n) {
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) x[i] = (i == 0 ? 1.0 : 0.0) + 0.5 * std::sin(0.013 * i) + 0.25 * std::sin(1.7 * i);
    for (double& v : x) v = static_cast<float>(v);  // the routines take float input
    return x;
}

// Frees the state buffer that set-up allocated. The filter keeps the coefficient pointer and does
// not copy the array, so the array must outlive this object.
struct FloatCascade {
    IIRFilter f{};
    explicit FloatCascade(int sections, const float* c) { initIIR(&f, sections, c); }
    ~FloatCascade() { std::free(f.state); }
};

struct DoubleCascade {
    IIRFilterD f{};
    explicit DoubleCascade(int sections, const double* c) { initIIRD(&f, sections, c); }
    ~DoubleCascade() { std::free(f.state); }
};

}  // namespace

TEST(IIRRoutinesTest, CascadeMatchesDirectFormula) {
    const int n = 2000;
    const std::vector<double> x = testSignal(n);
    const std::vector<double> expected = referenceCascade(kCoeffsD, 2, x);

    float coeffsF[14];
    for (int i = 0; i < 14; ++i) coeffsF[i] = static_cast<float>(kCoeffsD[i]);
    FloatCascade single(2, coeffsF);
    DoubleCascade dbl(2, kCoeffsD);
    double worstF = 0.0, worstD = 0.0;
    for (int i = 0; i < n; ++i) {
        const float in = static_cast<float>(x[i]);
        worstF = std::max(worstF, std::fabs(runIIR(&single.f, in) - expected[i]));
        const float outD = runIIRD(&dbl.f, in);
        // The error is relative here; the 1e-3 keeps the quotient from blowing up where the
        // expected output passes through zero.
        worstD = std::max(worstD, std::fabs(outD - expected[i]) / (std::fabs(expected[i]) + 1e-3));
    }
    EXPECT_LT(worstF, 1e-3);
    EXPECT_LT(worstD, 1e-6);  // double arithmetic: only the final narrowing rounds
}

TEST(IIRRoutinesTest, IdentitySectionPassesInputWhateverA0AndB0Hold) {
    const float identity[7] = {1, 1, 0, 0, 1, 0, 0};
    const float oddSlots[7] = {1, 7.5f, 0, 0, -3, 0, 0};
    const double identityD[7] = {1, 42, 0, 0, 0, 0, 0};
    FloatCascade a(1, identity), b(1, oddSlots);
    DoubleCascade d(1, identityD);
    for (float x : {0.0f, 1.0f, -0.37f, 1e-20f, 123.25f}) {
        EXPECT_EQ(runIIR(&a.f, x), x);
        EXPECT_EQ(runIIR(&b.f, x), x);
        EXPECT_EQ(runIIRD(&d.f, x), x);
    }
}

TEST(IIRRoutinesTest, ZeroSectionsReturnTheInput) {
    DoubleCascade d(0, kCoeffsD);
    // With no sections there are no coefficients to read, so a null pointer is accepted.
    FloatCascade f(0, nullptr);
    for (float x : {0.5f, -2.0f, 3.0e30f}) {
        EXPECT_EQ(runIIRD(&d.f, x), x);
        EXPECT_EQ(runIIR(&f.f, x), x);
    }
}

TEST(IIRRoutinesTest, StateBufferHoldsW1ThenW2) {
    // gain 2, a1 = -0.5: w = 2x + 0.5 w1
    const float c[14] = {2, 1, -0.5f, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0};
    FloatCascade f(2, c);
    // The buffer holds w1 of both sections first and then w2 of both, so section s uses state[s]
    // and state[numSections + s].
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.f.state[i], 0.0f);
    EXPECT_EQ(f.f.numSections, 2);
    EXPECT_EQ(f.f.coefficients, c);
    runIIR(&f.f, 1.0f);
    EXPECT_EQ(f.f.state[0], 2.0f);  // w1 of section 0
    EXPECT_EQ(f.f.state[2], 0.0f);  // w2 of section 0
    // Section 0 computed w = 2 * 1 = 2 for the first input. Now w = 2 * 0 + 0.5 * 2 = 1 becomes
    // w1, and the earlier 2 moves on to w2.
    runIIR(&f.f, 0.0f);
    EXPECT_EQ(f.f.state[0], 1.0f);
    EXPECT_EQ(f.f.state[2], 2.0f);
    EXPECT_EQ(f.f.state[1], 1.0f);  // section 1 saw 2 then 1
    EXPECT_EQ(f.f.state[3], 2.0f);
}

TEST(IIRRoutinesTest, ReinitGivesAFreshZeroedBufferAndBadCountsPassThrough) {
    const float c[7] = {1, 1, -0.9f, 0, 1, 0, 0};
    IIRFilter f{};
    initIIR(&f, 1, c);
    runIIR(&f, 1.0f);
    float* old = f.state;
    initIIR(&f, 1, c);
    // The old buffer is still allocated, so the new one cannot have the same address. A caller
    // that sets up again without keeping the old pointer leaks it.
    EXPECT_NE(f.state, old);
    EXPECT_EQ(f.state[0], 0.0f);
    EXPECT_EQ(old[0], 1.0f);  // the previous buffer is left to the owner
    std::free(old);
    std::free(f.state);

    IIRFilterD d{};
    initIIRD(&d, -3, nullptr);
    // A negative count is stored as 0, so running the filter returns its input.
    EXPECT_EQ(d.numSections, 0);
    EXPECT_EQ(runIIRD(&d, 0.75f), 0.75f);
    std::free(d.state);
}

TEST(IIRRoutinesTest, RunningAllocatesNothing) {
    float coeffsF[14];
    for (int i = 0; i < 14; ++i) coeffsF[i] = static_cast<float>(kCoeffsD[i]);
    FloatCascade f(2, coeffsF);
    DoubleCascade d(2, kCoeffsD);
    // Opened after both cascades are built, so the buffers from set-up stay out of the count.
    testing_alloc::AllocationScope scope;
    float acc = 0.0f;
    for (int i = 0; i < 4096; ++i) acc += runIIR(&f.f, 0.1f) + runIIRD(&d.f, 0.1f);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(std::isfinite(acc));
}
