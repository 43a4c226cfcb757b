/*
 * Checks the FIR filters that keep their past input in a history buffer and a running position. A
 * record is set up with a length and taps, then each step stores one input, moves the position on
 * and, if asked to compute, returns the weighted sum of the window. Simple kernels, impulses and
 * steps give outputs known in advance; the other forms and the half-band step are compared with
 * the circular form on the same input. Set-up may be repeated on one record, which replaces its
 * history.
 */
#include "engine/blocks/FIRRoutines.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// A record that releases its history, for the tests.
struct Record {
    // Zeroed at the start, because set-up releases an earlier history and must not find a stray
    // pointer there.
    FIRState state{};
    ~Record() { releaseFIR(&state); }
};

std::vector<float> noise(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (float& v : x) v = dist(gen);
    return x;
}

}  // namespace

TEST(FIRRoutinesTest, IdentityAndDelayKernels) {
    const float identity[3] = {1.0f, 0.0f, 0.0f};
    const float delay2[3] = {0.0f, 0.0f, 1.0f};
    Record a, b;
    ASSERT_EQ(initFIR(&a.state, 3, identity), 1);
    ASSERT_EQ(initFIR(&b.state, 3, delay2), 1);
    const float in[] = {0.5f, -1.0f, 2.0f, 3.0f, -4.0f, 0.25f, 7.0f};
    // Seven inputs through three taps take the position past the end of the history twice, so the
    // wrap is covered too.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(halfband(&a.state, 1, in[i]), in[i]);
        EXPECT_EQ(halfband(&b.state, 1, in[i]), i >= 2 ? in[i - 2] : 0.0f) << i;
    }
}

TEST(FIRRoutinesTest, SplitAndBasicFormsEqualTheCircularForm) {
    const int n = 37;
    const auto h = noise(n, 1);
    const auto x = noise(500, 2);
    // Each form has its own history, since every call stores the input and a shared buffer would
    // receive it three times.
    std::vector<float> zc(2 * n, 0.0f), zs(2 * n, 0.0f), zb(2 * n, 0.0f);
    int pc = 0, ps = 0;
    for (float v : x) {
        const float c = fir_circular(n, h.data(), zc.data(), &pc, 1, v);
        EXPECT_NEAR(fir_split(n, h.data(), zs.data(), &ps, v), c, 1e-5f);
        EXPECT_NEAR(fir_basic(n, h.data(), zb.data(), v), c, 1e-5f);
    }
}

TEST(FIRRoutinesTest, ComputeZeroRecordsTheInputAndReturnsZero) {
    Record r;
    ASSERT_EQ(initHalfbandFIR(&r.state), 1);
    EXPECT_EQ(r.state.length, BL4x);
    EXPECT_EQ(r.state.coefficients, B4x);
    EXPECT_EQ(halfband(&r.state, 0, 1.0f), 0.0f);
    // The input is stored and the position moves even when no output is computed; otherwise a
    // decimating caller would lose the samples between its outputs.
    EXPECT_EQ(r.state.position, 1);
    // the recorded impulse now meets h[1]
    EXPECT_FLOAT_EQ(halfband(&r.state, 1, 0.0f), B4x[1]);
    EXPECT_EQ(decimate(&r.state, 0.0f), 0.0f);
    EXPECT_EQ(r.state.position, 3);
}

TEST(FIRRoutinesTest, ImpulseResponseAndStepSettleOnTheKernel) {
    Record r;
    ASSERT_EQ(initHalfbandFIR(&r.state), 1);
    const float a = 0.75f;
    // Tap k weighs the input of k steps ago, so an impulse reads the kernel out in order. After
    // BL4x steps it has left the window and the next output is exactly 0.
    for (int k = 0; k < BL4x; ++k) EXPECT_FLOAT_EQ(halfband(&r.state, 1, k == 0 ? a : 0.0f), a * B4x[k]) << k;
    EXPECT_EQ(halfband(&r.state, 1, 0.0f), 0.0f);
    float y = 0.0f;
    // After the first BL4x steps the window holds nothing but ones, and the output stays at the
    // sum of the taps.
    for (int k = 0; k < 2 * BL4x; ++k) y = halfband(&r.state, 1, 1.0f);
    EXPECT_NEAR(y, 0.99920f, 1e-5f);
    resetHalfbandFIR(&r.state);
    EXPECT_EQ(r.state.position, 0);
    // The window was full of ones before the reset, so a zero here shows that the history was
    // cleared and not just the position.
    EXPECT_EQ(halfband(&r.state, 1, 0.0f), 0.0f);
}

TEST(FIRRoutinesTest, RefusedSetUpsLeaveAnEmptyRecordThatFiltersNothing) {
    const float h[2] = {1.0f, 1.0f};
    Record r;
    EXPECT_EQ(initFIR(&r.state, 0, h), 0);
    EXPECT_EQ(initFIR(&r.state, -3, h), 0);
    EXPECT_EQ(initFIR(&r.state, 2, nullptr), 0);
    EXPECT_EQ(r.state.history, nullptr);
    EXPECT_EQ(halfband(&r.state, 1, 1.0f), 0.0f);
    EXPECT_EQ(halfband(nullptr, 1, 1.0f), 0.0f);
    // a refused re-init releases the earlier history (LeakSanitizer would report it otherwise)
    ASSERT_EQ(initFIR(&r.state, 2, h), 1);
    EXPECT_EQ(initFIR(&r.state, 0, h), 0);
    EXPECT_EQ(r.state.history, nullptr);
    // a position written from outside the buffer restarts at 0
    ASSERT_EQ(initFIR(&r.state, 2, h), 1);
    r.state.position = 99;
    // Tap 0 is 1 and the new history is zero, so the input comes back unchanged.
    EXPECT_EQ(halfband(&r.state, 1, 2.0f), 2.0f);
}

TEST(FIRRoutinesTest, DecimatorHistoryIsZeroedAndReInitReleasesTheOldOne) {
    Record r;
    ASSERT_EQ(initVDSPDecimator(&r.state), 1);
    // Dirties the whole buffer, five kernel lengths, so that zeros found after the second set-up
    // cannot be left from the first.
    for (int i = 0; i < 5 * BL4x; ++i) r.state.history[i] = 1.0f;
    ASSERT_EQ(initVDSPDecimator(&r.state), 1);
    EXPECT_EQ(r.state.length, BL4x);
    EXPECT_EQ(r.state.position, 0);
    for (int i = 0; i < 5 * BL4x; ++i) ASSERT_EQ(r.state.history[i], 0.0f) << i;
}

// The half-band step sums its window in another order than the circular step it replaces (kept
// here as the reference): on music-like and noisy signals through many wraps, the two differ by
// less than -100 dB of the output.
TEST(FIRRoutinesTest, HalfbandStaysWithinTheRoundingOfTheCircularStep) {
    const int n = 48000;
    std::vector<float> chord(static_cast<std::size_t>(n)), rough = noise(n, 7);
    for (int i = 0; i < n; ++i)
        chord[static_cast<std::size_t>(i)] = 0.4f * std::sin(0.031f * static_cast<float>(i)) +
                                             0.3f * std::sin(0.0047f * static_cast<float>(i)) +
                                             0.2f * std::sin(0.19f * static_cast<float>(i));
    for (const auto* x : {&chord, &rough}) {
        Record r;
        ASSERT_EQ(initHalfbandFIR(&r.state), 1);
        std::vector<float> z(2 * BL4x, 0.0f);
        int p = 0;
        double signal = 0.0, error = 0.0;
        for (int i = 0; i < n; ++i) {
            const float v = (*x)[static_cast<std::size_t>(i)];
            const int compute = i % 3 != 1;  // decimating steps between
            const float y = halfband(&r.state, compute, v);
            const float reference = fir_circular(BL4x, B4x, z.data(), &p, compute, v);
            // The positions must agree on the steps that only record as well, or the two windows
            // would drift apart.
            ASSERT_EQ(r.state.position, p);
            signal += static_cast<double>(reference) * reference;
            error += static_cast<double>(y - reference) * (y - reference);
        }
        ASSERT_GT(signal, 0.0);
        // Both sums are energies, so -100 dB means the error holds less than 1e-10 of the energy
        // of the reference.
        EXPECT_LT(10.0 * std::log10(error / signal), -100.0);
    }
}
